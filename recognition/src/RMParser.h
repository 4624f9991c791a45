#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// RealMedia: walks the chunks (".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX") to measure
// the file, tells video (RMV) from audio-only files (RMA) by the MIME types of the
// streams, and takes bit rate, duration, frame size, audio format and content strings.
// The level is not consulted. Results: prComplete (the walk ends quietly at anything it
// does not know), prFailed when a chunk it reads is cut short.
class RMParser : public Parser {
public:
    explicit RMParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getAuthor() const { return m_author; }
    const std::string& getCopyright() const { return m_copyright; }
    std::uint32_t getAverageBitRate() const { return m_averageBitRate; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    float getDuration() const { return m_duration; }
    bool hasVideo() const { return m_hasVideo; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    std::uint64_t provenDataEnd(std::uint64_t position, std::uint32_t chunkSize);
    void readMediaProperties(std::uint64_t position);
    void readContent(std::uint64_t position);
    // A text with a 16-bit length before it, up to its first zero byte; position moves on.
    std::string readText16(std::uint64_t& position);

    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioFrequency = 0;
    std::string m_title;
    std::string m_author;
    std::string m_copyright;
    std::uint32_t m_averageBitRate = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bitsPerPixel = 0;
    float m_duration = 0.0f;
    bool m_hasVideo = false;
};

} // namespace FileInf
