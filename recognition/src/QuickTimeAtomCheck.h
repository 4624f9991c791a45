#pragma once

#include "core/src/DataView.h"
#include "recognition/src/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether a QuickTime, MP4 or 3GP file's top-level atoms tile it exactly to its size, every
// chunk its tracks' sample tables list (the chunk offsets, with the sizes of the samples
// each chunk holds) lies inside one of its media data atoms, and every video sample those
// tables place begins as its codec's samples begin (VideoSampleCheck: the NAL length
// prefixes of H.264 and HEVC tiling the sample, an MPEG-4 Visual start code, a JPEG start
// of image). A file whose movie atom lies in another file's bytes, whose tables point past
// its media data, or where another file's piece stands at a sample's start, fails. Sound
// samples and the inside of video samples carry no check. A file whose samples are listed
// only in movie fragments leaves the check silent.
//
// Reads the sample tables and a few bytes per video sample, at most kMaxSamples samples
// and kMaxSampleReads reads of them per file; past that only the chunks are placed.
class QuickTimeAtomCheck {
public:
    static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 22;
    static constexpr std::uint64_t kMaxSampleReads = std::uint64_t{1} << 24;

    // The file is [0, size) of the view. Once cancel (may be null) is raised the check ends
    // silent.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size,
                                  const std::atomic<bool>* cancel = nullptr);
};

} // namespace FileInf
