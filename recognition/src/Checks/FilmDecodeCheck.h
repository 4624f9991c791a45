#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether a film's every byte is seen: its structure holds (QuickTimeAtomCheck,
// RiffChunkCheck), every sample of every track decodes with libavcodec's strict error
// detection (a picture whose macroblocks had to be concealed fails), and the samples tile
// its media data (a QuickTime file's mdat atoms; an AVI's frames lists, where besides the
// samples only index chunks stand, and whose padding is zeros past its first fields).
// Proven by decoding: H.264, MPEG-4 Visual and Motion JPEG pictures, AAC and MP3 sound. HEVC
// is decoded only to contradict: its decoder passes a piece of another file inside a
// picture. Pictures are decoded, never drawn: no inverse transform, no deblocking.
//
// Verdicts: a sample that does not decode, or an AVI's padding that holds other bytes than
// zeros, contradicts the film at (or a few samples before) its offset; every sample decoded
// and the media data tiled proves it; a track of another codec (PCM sound among them: its
// bytes hold nothing a decoder can refuse), an encrypted or fragmented film, free space
// that is not zeros, media data no sample holds, or more samples than kMaxSamples leave it
// silent. Samples of fewer than 8 bytes (placeholders for dropped frames) are not decoded. A
// RIFF file that is no AVI (WAV) is never proven: its structure may contradict it.
//
// Costs a decode of the whole film on one thread; holds one sample and the decoders' few
// reference pictures at a time.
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
