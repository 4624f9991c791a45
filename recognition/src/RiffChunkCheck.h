#pragma once

#include "core/src/DataView.h"
#include "recognition/src/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a RIFF file (AVI, WAV and the other RIFF forms) is as long as its header says
// (with an AVI's further "AVIX" parts), its chunks and the chunks of its lists following
// one another exactly to the end of what holds them, and, for an AVI, every chunk its
// indexes list standing inside the file where they say, with its name and size: the "idx1"
// of the first part (counted from that part's frames list or from the file's start) and the
// OpenDML super and standard indexes ("indx", "ix##") that list the frames of every part. A
// chunk whose bytes hold another file's piece breaks the chain of chunk headers where a
// header should stand. What a chunk holds (a WAV's samples, a frame) carries no check.
class RiffChunkCheck {
public:
    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
