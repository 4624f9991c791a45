#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether a film's every byte is seen: its structure holds (QuickTimeAtomCheck,
// RiffChunkCheck), its samples tile its media data (a QuickTime file's mdat atoms; an AVI's
// frames lists, where besides the samples only index chunks stand, and whose padding is
// zeros past its first fields), and every sample of every track decodes with libavcodec's
// strict error detection (a picture whose macroblocks had to be concealed fails).
//
// In this order, each step before any work of the next: the structure; then, for a
// QuickTime film, the tiling of its samples, so that tables naming bytes twice contradict
// the film at once and no sample is decoded twice (a film's decoding never reads more than
// its bytes); then, for each track, what its pictures would take (FilmTrackFormats: the
// codec's own header, SPS or VOL, else the description's size): a track beyond
// CodecHeaders' bounds (larger pictures or more of them kept than any camera's film) is
// never decoded; then the samples, each held to its codec's byte rules and its track's
// bounds before it is decoded (FilmSampleDecoding), the cancel flag read before each.
//
// Proven by decoding: MPEG-4 Visual and Motion JPEG pictures, AAC and MP3 sound. H.264 and
// HEVC are decoded and their NAL units held to their byte rules only to contradict: their
// decoders end a slice without saying where, so a piece of another file inside a slice can
// pass. Pictures are decoded, never drawn.
//
// Verdicts: a sample that does not decode or breaks its codec's byte rules, tables that name
// bytes twice, or an AVI's padding that holds other bytes than zeros, contradicts the film at
// (or a few samples before) its offset; every sample decoded and the media data tiled proves
// it; a track of another codec (PCM sound among them: its bytes hold nothing a decoder can
// refuse), a track beyond the bounds, an encrypted or fragmented film, free space that is not
// zeros, media data no sample holds, or more samples than kMaxSamples leave it silent.
// Samples of fewer than 8 bytes (placeholders for dropped frames) are not decoded. A RIFF
// file that is no AVI (WAV) is never proven: its structure may contradict it.
//
// Costs a decode of the whole film on one thread; holds one sample and each decoder's
// pictures at a time (cost() says how many bytes of them, before the check begins).
class FilmDecodeCheck {
public:
    static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 21;
    static constexpr std::uint64_t kMaxSampleSize = std::uint64_t{64} << 20;

    // The file is [0, size) of the view. Once cancel (may be null) is raised the check ends
    // silent before the next sample.
    static IntegrityOutcome quickTime(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);
    static IntegrityOutcome riff(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);

    // The bytes the check's decoders may hold at once (PictureFormat::decodeBytes of the
    // tracks it would decode: a QuickTime film's tracks one after another, an AVI's streams
    // together), read from the film's structure and its codecs' headers alone: 0 where it
    // decodes nothing.
    static std::uint64_t quickTimeCost(Utils::DataView& view, std::uint64_t size);
    static std::uint64_t riffCost(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
