#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// RealAudio files (".ra" and 0xFD) of versions 3 and 4: length, audio format (version 4)
// and the title, author and copyright texts. Results: prComplete, or prFailed when the
// 56-byte header cannot be read or a version-4 header lacks ".ra4".
class RAParser : public Parser {
public:
    explicit RAParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getAuthor() const { return m_author; }
    const std::string& getCopyright() const { return m_copyright; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // A text with a one-byte length before it, up to its first zero byte; position moves on.
    std::string readText8(std::uint64_t& position);
    void readContentTexts(std::uint64_t position);

    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioFrequency = 0;
    std::string m_title;
    std::string m_author;
    std::string m_copyright;
};

} // namespace FileInf
