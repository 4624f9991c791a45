#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <map>
#include <string>

namespace FileInf {

// Flash Video: a 9-byte header, then audio, video and script-data tags, each followed by
// the size of the tag before. The walk measures the file up to the first tag that is not
// one of these, takes the audio format from the audio tags and the frame size, rates,
// duration and creation date from the "onMetaData" script object.
//
// Results: prComplete with at least two tags, prPartial when a script tag could not be
// read, prFailed with fewer than two tags.
class FLVParser : public Parser {
public:
    explicit FLVParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    // How deeply script arrays may nest inside "onMetaData" before the object is refused.
    static constexpr std::uint32_t kMaxNesting = 16;
    // The longest script string accepted.
    static constexpr std::uint32_t kMaxStringLength = 1024;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    bool isEncrypted() const { return m_encrypted; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    std::uint32_t getVideoBitRate() const { return m_videoBitRate; }
    float getDuration() const { return m_duration; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    const std::string& getCreationDate() const { return m_creationDate; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // Dotted property path ("onMetaData.width") -> the value as text.
    using PropertyTable = std::map<std::string, std::string>;

    void readAudioTag(std::uint64_t position, std::uint32_t dataSize);
    // False when the tag could not be read (the walk then ends); metaFailed is set when
    // the tag's name or data could not be read.
    bool readScriptTag(std::uint64_t position, std::uint32_t dataSize, bool& metaFailed);

    // Script values inside a tag that ends at `end`. Each answers false when the value is
    // of a kind not read, too long, nested too deeply or runs past the tag; bytes the view
    // cannot give throw Utils::DataAccessError. position moves past what was read.
    const std::uint8_t* take(std::uint64_t position, std::uint32_t length, std::uint64_t end);
    bool readString(std::uint64_t& position, std::uint64_t end, std::string& text);
    bool readProperty(std::uint64_t& position, std::uint64_t end, const std::string& parent, PropertyTable& table,
                      std::uint32_t depth);
    bool readValue(std::uint64_t& position, std::uint64_t end, const std::string& path, PropertyTable& table,
                   std::uint32_t depth);
    // The properties of an object or ECMA array, up to and past its end marker 00 00 09.
    bool readPropertiesUntilEnd(std::uint64_t& position, std::uint64_t end, const std::string& path,
                                PropertyTable& table, std::uint32_t depth);

    void applyProperties(const PropertyTable& table);

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_encrypted = false;
    std::uint32_t m_audioFrequency = 0;
    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioBitRate = 0;
    std::uint32_t m_videoBitRate = 0;
    float m_duration = 0.0f;
    float m_framesPerSecond = 0.0f;
    std::string m_creationDate;
};

} // namespace FileInf
