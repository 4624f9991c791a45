#pragma once

#include "core/src/UniqueFd.h"
#include "recognition/src/FindVerdict.h"

#include <cstdint>

namespace KV {

// The destination of one found file's bytes, handed out by the scan listener. The writer
// thread calls write for consecutive pieces of the file in file order, then exactly one
// of discard (a read or write failed, or the scan stopped) or finish. A writer whose job
// was dropped at a stop gets neither. The engine hands the writer back to the listener,
// which deletes it.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // False refuses the piece: the file is then discarded.
    virtual bool write(const std::uint8_t* data, std::uint32_t length) = 0;
    // Appends the next length bytes of the file straight from the regular file open as
    // descriptor, from offset on, where this writer and the kernel can copy between the
    // two files without the bytes passing through memory (copy_file_range). Answers the
    // bytes appended: fewer than length, down to 0 (the default: not offered), when it
    // cannot go on; the rest then comes through write as usual.
    virtual std::uint64_t copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length)
    {
        (void)descriptor;
        (void)offset;
        (void)length;
        return 0;
    }
    virtual void discard() = 0;
    virtual void finish() = 0;
    // Called before finish when some of the file's bytes come from blocks that could not
    // be read (handed on as zeros): the file is not whole and must not pass for it.
    virtual void markHoles() {}
    // A descriptor of the file as written, through which the engine reads its bytes back
    // once the writer is finished: a found file whose verdict waits for its check (see
    // RecoverableFileInfo::getVerdict) is checked from it. An invalid one when the writer
    // offers none; the check then reads the medium.
    virtual Utils::UniqueFd openWritten() { return Utils::UniqueFd(); }
    // The verdict of a file whose check ran after finish, on the scan's thread, before the
    // file comes back through onFileRecoveryCompleted: length is how many of its bytes are
    // the file (fewer when the check cuts it short). A writer that waits for it names the
    // file only now (a file not whole never carries a name that says it is); a file whose
    // verdict was known when it was found gets no call.
    virtual void judged(const FileInf::FindVerdict& verdict, std::uint64_t length)
    {
        (void)verdict;
        (void)length;
    }
};

} // namespace KV
