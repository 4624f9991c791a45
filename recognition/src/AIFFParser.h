#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// Audio Interchange File Format files: an IFF "FORM" of type "AIFF" or "AIFC" at the
// start of the view. Size and type come from the form header alone; the chunks are read
// only with plMetadata (the "COMM" chunk's format, the author and copyright texts).
class AIFFParser : public Parser {
public:
    // Covers the whole source.
    explicit AIFFParser(Utils::DataView& source);

    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    float getDuration() const { return m_duration; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    const std::string& getAuthor() const { return m_author; }
    const std::string& getCopyright() const { return m_copyright; }

    // The value of an 80-bit IEEE 754 extended-precision number stored most significant
    // byte first (sign, 15-bit exponent, 64-bit mantissa with its integer bit).
    static double readExtended(const std::uint8_t* bytes);

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    void readCommon(std::uint64_t chunk);
    // The chunk's text up to its first zero byte; texts of 256 bytes or more are left.
    void readText(std::uint64_t chunk, std::uint32_t size, std::string& out);

    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioBitRate = 0;
    float m_duration = 0.0f;
    std::uint32_t m_audioFrequency = 0;
    std::string m_author;
    std::string m_copyright;
};

} // namespace FileInf
