#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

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
// Each chunk the walk of a RIFF file meets, in file order: its name, where its header
// stands, its data's length, and the type of the list (or of the RIFF part) that holds it.
// Returning false stops the walk.
class RiffChunkVisitor {
public:
    virtual ~RiffChunkVisitor() = default;
    virtual bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) = 0;
};

class RiffChunkCheck {
public:
    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
    // The same, telling the visitor each chunk of a walk that holds. A walk the visitor
    // stops ends silent.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size, RiffChunkVisitor* visitor);
};

} // namespace FileInf
