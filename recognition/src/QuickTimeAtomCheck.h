#pragma once

#include "core/src/DataView.h"
#include "recognition/src/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a QuickTime, MP4 or 3GP file's top-level atoms tile it exactly to its size, and
// every chunk its tracks' sample tables list (the chunk offsets, with the sizes of the
// samples each chunk holds) lies inside one of its media data atoms. A file whose movie
// atom lies in another file's bytes, or whose tables point past its media data, fails.
// The media data themselves carry no check. A file whose samples are listed only in movie
// fragments leaves the check silent.
class QuickTimeAtomCheck {
public:
    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
