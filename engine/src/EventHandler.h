#pragma once

#include <cstdint>

namespace KV {

class FileWriter;
class RecoverableFile;

// How far the checks of the found files have got whose verdicts came after their bytes: the
// files still waiting for their checks and their bytes, the bytes of those checked so far,
// the bytes of the medium the scan reads, and whether its reading is over (then only the
// checks are left).
struct CheckProgress {
    std::uint32_t filesWaiting = 0;
    std::uint64_t bytesWaiting = 0;
    std::uint64_t bytesChecked = 0;
    std::uint64_t scanBytes = 0;
    bool readDone = false;
};

// The listener of a running scan. A false answer from onProgress, onDefectiveBlocks,
// onPosition or onFileRecoverable asks the engine to cancel the scan.
//
// onDefectiveBlocks and onPosition arrive on the read cache's read-ahead thread; the
// other calls on the thread that runs the scan. Block numbers are those of the reader
// behind the read cache (virtual blocks when a block range is set).
class EventHandler {
public:
    virtual ~EventHandler() = default;
    // Bytes done and total, current and average read rate in bytes per second.
    virtual bool onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate,
                            std::uint64_t averageRate) = 0;
    // A read of these blocks failed; they are handed on as zeros.
    virtual bool onDefectiveBlocks(std::uint64_t firstBlock, std::uint32_t blockCount) = 0;
    // A read of these blocks succeeded.
    virtual bool onPosition(std::uint64_t firstBlock, std::uint32_t blockCount) = 0;
    // A file was found. writer is null on entry; true with a null writer skips the file.
    // A writer handed out belongs to the engine until it comes back through
    // onFileRecoveryCompleted or onFileRecoveryCanceled; from then on the listener owns it.
    virtual bool onFileRecoverable(RecoverableFile* file, FileWriter*& writer) = 0;
    // All bytes were written and finish was called; the file's verdict is in (a check that
    // ran after its bytes has ended, and its writer heard it through FileWriter::judged).
    virtual void onFileRecoveryCompleted(RecoverableFile* file, FileWriter* writer) = 0;
    // Writing failed, was stopped, or the job was dropped at a stop.
    virtual void onFileRecoveryCanceled(RecoverableFile* file, FileWriter* writer) = 0;
    // How the checks stand, at most every 500 ms while some wait and once when none is left
    // (on the thread that runs the scan); progress reports count the medium's bytes alone.
    virtual bool onChecks(const CheckProgress& checks)
    {
        (void)checks;
        return true;
    }
};

} // namespace KV
