#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether an MP3 file (MPEG audio frames, after an ID3v2 tag where it begins with one) is
// one chain of frames from its first to its end or to the tags written after the audio (an
// ID3v2 tag with a footer, an APE tag, a Lyrics3 block, an ID3v1 tag), each header agreeing
// with the first on version, layer, sample rate and channels, each frame where the last one
// ends (give or take the few stray bytes encoders leave); and, where the first frame carries
// an encoder's header (Xing, Info or VBRI), whether its counts of frames and bytes are the
// chain's. Another file's piece among the frames breaks the chain or changes its counts; a
// file cut short ends inside a frame or holds fewer frames than its header counts.
//
// Reads a few bytes per frame; the audio itself carries no check, so a file that passes is
// silent, never proven.
class Mp3FrameCheck {
public:
    // The file is [0, size) of the view. Once cancel (may be null) is raised the check ends
    // silent.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size,
                                  const std::atomic<bool>* cancel = nullptr);
};

} // namespace FileInf
