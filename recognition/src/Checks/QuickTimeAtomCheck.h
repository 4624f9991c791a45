#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>
#include <span>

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
// A sample description of a track: its type (avc1, mp4a, ...) and where its atom lies.
struct QuickTimeSampleEntry {
    char type[4];
    std::uint64_t begin;
    std::uint64_t end;
};

// What the walk of a film's atoms and sample tables meets, for a check that looks at more
// than the structure: every top-level atom, then track by track (sample tables in turn) each
// chunk and each sample in the order the tables list them. Returning false stops the walk.
class QuickTimeSampleVisitor {
public:
    virtual ~QuickTimeSampleVisitor() = default;
    virtual bool topAtom(const char* type, std::uint64_t begin, std::uint64_t body, std::uint64_t end) = 0;
    virtual bool beginTrack(std::span<const QuickTimeSampleEntry> entries) = 0;
    virtual bool chunk(std::uint64_t offset, std::uint64_t bytes) = 0;
    // description counts from 1 into the track's entries; 0 when the tables name none.
    virtual bool sample(std::uint32_t description, std::uint64_t offset, std::uint64_t size) = 0;
    virtual bool endTrack() = 0;
};

class QuickTimeAtomCheck {
public:
    static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 22;
    static constexpr std::uint64_t kMaxSampleReads = std::uint64_t{1} << 24;

    // The file is [0, size) of the view. Once cancel (may be null) is raised the check ends
    // silent.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size,
                                  const std::atomic<bool>* cancel = nullptr);
    // The same, telling the visitor what the walk meets. A walk the visitor stops ends
    // silent, unless the structure was contradicted before.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel,
                                  QuickTimeSampleVisitor* visitor);

    // The body [begin, end) of the first atom of the type among the atoms that tile
    // [from, to); false when there is none or they cannot be read.
    static bool childAtom(Utils::DataView& view, std::uint64_t from, std::uint64_t to, const char* type,
                          std::uint64_t& begin, std::uint64_t& end);
};

} // namespace FileInf
