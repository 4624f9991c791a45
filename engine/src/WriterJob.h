#pragma once

#include "core/src/BlockingQueue.h"

#include <cstdint>
#include <vector>

namespace KV {

class FileWriter;
class RecoverableFile;

// One run of a found file's bytes on the device, in device bytes.
struct WriterExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One found file on its way through the writer thread: its runs in file order, its
// handle and its writer (owned by the job while it is queued), and whether writing it
// failed. readOnTo: the device byte up to which the thread may read ahead while it copies
// the file, because the files queued after it lie there (0: only the file's own bytes).
struct WriterJob {
    std::vector<WriterExtent> extents;
    RecoverableFile* file = nullptr;
    FileWriter* writer = nullptr;
    bool failed = false;
    std::uint64_t readOnTo = 0;
};

// The writer thread's job and result queues: bounded, holding jobs by value.
using WriterJobQueue = Threads::BlockingQueue<WriterJob>;

} // namespace KV
