#pragma once

#include "core/src/DataView.h"
#include "recognition/src/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether a film's every byte is seen: its structure holds (QuickTimeAtomCheck,
// RiffChunkCheck), every sample of every track decodes with libavcodec's strict error
// detection and no concealment, and the samples tile its media data (a QuickTime file's
// mdat atoms; an AVI's frames lists, where besides the samples only index chunks and
// zero-filled padding may stand). Decoded: H.264, HEVC, MPEG-4 Visual and Motion JPEG
// pictures, AAC and MP3 sound. Pictures are decoded, never drawn or converted.
//
// Verdicts: a sample that does not decode contradicts the film at (or a few samples before)
// its offset; every sample decoded and the media data tiled proves it; a track of another
// codec (PCM sound among them: its bytes hold nothing a decoder can refuse), an encrypted or
// fragmented film, padding that is not zeros, media data no sample holds, or more samples
// than kMaxSamples leave it silent. A RIFF file that is no AVI (WAV) is never proven: its
// structure may contradict it.
//
// Costs a decode of the whole film on one thread (the check pool runs films side by side);
// holds one sample and the decoders' few reference pictures at a time.
class FilmDecodeCheck {
public:
    static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 21;
    static constexpr std::uint64_t kMaxSampleSize = std::uint64_t{64} << 20;

    // The file is [0, size) of the view. Once cancel (may be null) is raised the check ends
    // silent.
    static IntegrityOutcome quickTime(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);
    static IntegrityOutcome riff(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);
};

} // namespace FileInf
