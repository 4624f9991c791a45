#pragma once

#include "core/src/Time.h"
#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Digital Speech Standard recordings of dictation machines (DSS, and DS2): two or three
// 512-byte header blocks, then audio in 512-byte blocks that share three bytes of their
// block header. The magic at offset 0 is the caller's to test; everything else is read at
// every level.
class DSSParser : public Parser {
public:
    // Covers the whole source.
    explicit DSSParser(Utils::DataView& source);

    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    float getDuration() const { return m_duration; }
    // The recording time written in the header, as local time; 0 when it is not valid.
    Utils::Time getTimestamp() const { return m_timestamp; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    void readRecordingTime(const std::uint8_t* digits);

    std::uint32_t m_audioBitRate = 0;
    float m_duration = 0.0f;
    Utils::Time m_timestamp = 0;
};

} // namespace FileInf
