#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// AMR narrow-band speech in the storage format: the six-byte magic "#!AMR\n", then
// frames of one header byte and the speech bits of the frame's mode. The walk ends at the
// first header byte that is not a good frame of a known mode. The magic itself is the
// caller's to test. The file type is left undetermined.
class AMRParser : public Parser {
public:
    // Covers the whole source.
    explicit AMRParser(Utils::DataView& source);

    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    float getDuration() const { return m_duration; }
    std::uint64_t getFrameCount() const { return m_frameCount; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    std::uint32_t m_audioBitRate = 0;
    float m_duration = 0.0f;
    std::uint64_t m_frameCount = 0;
};

} // namespace FileInf
