#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// The file type of a RIFF form type (the four bytes after the size field): AVI, WAVE,
// RMID, CDR, ACON, DLS or WEBP, compared case-sensitively; ftRIFF for any other.
FileTypeId riffFormType(const std::uint8_t* form);

// Reads RIFF files: little-endian chunks of a four-character id, a 32-bit body size and
// the body, padded to even length; "LIST" chunks hold a list type and sub-chunks.
//
// The size is the RIFF header's own (its size field + 8) and the file type follows from
// the form type (AVI, WAVE, RMID, CDR, ACON, DLS, WEBP, or a plain RIFF); both come from
// the 12-byte header alone. With plMetadata the chunk tree of a known form is walked for
// frame size, rates, channels and duration. A walk that meets an unreadable chunk header
// or a chunk of size 0 stops there with prPartial and keeps what it found.
//
// Only the first RIFF chunk is measured: a 64-bit "RF64" file is not a RIFF file here,
// and the "AVIX" extension chunks that follow a large AVI's first RIFF chunk are not
// counted.
class RIFFParser : public Parser {
public:
    explicit RIFFParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    // LIST chunks nested deeper than this are not walked (the walk is then partial), so
    // that raw data cannot drive the recursion arbitrarily deep.
    static constexpr std::uint32_t kMaxListNesting = 32;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getBitRate() const { return m_bitRate; }
    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    float getDuration() const { return m_duration; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    EParseResult parseChunks(std::uint64_t begin, std::uint64_t end);
    EParseResult parseList(std::uint64_t pos);
    void parseAviHeader(std::uint64_t pos);
    void parseStreamHeader(std::uint64_t pos);
    void parseStreamFormat(std::uint64_t pos);
    void parseFmtChunk(std::uint64_t pos);
    void parseIconChunk(std::uint64_t pos);

    std::uint32_t m_depth = 0; // indentation of the log lines: 2 per walked LIST
    std::string m_streamType;  // of the most recent stream header
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_audioBitRate = 0;
    std::uint32_t m_bitRate = 0;
    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioFrequency = 0;
    float m_framesPerSecond = 0.0f;
    float m_duration = 0.0f;
};

} // namespace FileInf
