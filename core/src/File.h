#pragma once

#include "core/src/RandomAccessStream.h"

#include <cstdint>
#include <string>

namespace Files {

// A file addressed by a path, used as random-access stream (image files, scratch and saved
// files, settings, branding and translation files). Constructing it opens nothing.
//
// Failures are reported through the return values (false, 0, kInvalidPosition); every
// operation stores the errno of its outcome, 0 after success, for Utils::ErrorMap:
// EINVAL when an operation needs an open file and there is none (or the file is already
// open for create/open), ENOENT for close without an open file.
//
// Linux has no share modes. They are kept among this program's own file objects with
// advisory locks: open and a shared create hold a shared lock, an exclusive create an
// exclusive one; a conflict fails with EBUSY (resSharingViolation) and changes nothing.
//
// One object is used by one thread at a time.
class File : public Utils::RandomAccessStream {
public:
    // The path is UTF-8 text; "/" separates its parts.
    explicit File(std::string path);
    explicit File(const char* path);
    // A UTF-16 path, converted to UTF-8. A path that is not well-formed UTF-16 (a lone
    // surrogate) names no file: opening, creating and deleting fail with EINVAL rather
    // than touch a file whose name only resembles it.
    explicit File(const std::u16string& path);
    // Closes the file when open; never deletes it.
    ~File() override;

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the file, or truncates an existing one, for reading and writing. An existing
    // file is truncated only after its lock was obtained. Directories are refused (EISDIR).
    bool create(bool exclusive);
    // Creates a new file for reading and writing with mode 0600; fails (EEXIST) when
    // anything, a symbolic link included, already has the name. Scratch and saved files
    // are made this way so that nothing existing is ever overwritten or followed.
    bool createNew();
    // Opens an existing file for reading, or reading and writing, keeping its content.
    // Directories are refused (EISDIR); a FIFO does not block the open.
    bool open(bool writable);
    // Takes over a descriptor opened elsewhere (a part file made in a held folder), open
    // for reading, or reading and writing; the path then only names it in messages.
    bool adopt(int fd, bool writable);
    // Closes the file (last error 0, false when the system reports a failure); without an
    // open file sets last error ENOENT and returns false.
    bool close();
    bool isOpen() const { return m_fd >= 0; }
    // The open file's descriptor, -1 when none is open. Still owned by this object.
    int getDescriptor() const { return m_fd; }

    // Deletes the file at the path; refused (EINVAL) while this object has it open.
    bool deleteFile();

    const std::string& getPathUtf8() const { return m_path; }

    // Reads until count bytes arrived, the end of the file or an error: fewer than count
    // at the end (last error 0) or after an error (last error set).
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    // Reads count bytes at offset (pread) until they arrived, the end of the file or an
    // error (its errno in error, else 0). Uses neither the position nor the last error, so
    // several threads may read one open file this way at once.
    std::uint32_t readAt(std::uint64_t offset, void* buffer, std::uint32_t count, int& error) const;
    // Writes until all count bytes are written or an error stops it (for example ENOSPC):
    // the bytes actually written, last error set when fewer than count.
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    // Writes at the position, as write does, count bytes taken straight from the file
    // open as sourceDescriptor at sourceOffset: the kernel copies them (copy_file_range)
    // without passing them through this program. The bytes copied; fewer than count when
    // the source ends, or when the kernel cannot copy between the two files or an error
    // stops it (last error set: EXDEV, EINVAL, ENOSYS or EOPNOTSUPP when copies between
    // them are not offered at all; the caller then writes the rest itself).
    std::uint64_t copyFrom(int sourceDescriptor, std::uint64_t sourceOffset, std::uint64_t count);
    bool isWritable() override { return m_writable; }

    std::uint64_t getPosition() override;
    // The size of a regular file, or of a block device.
    std::uint64_t getSize() override;
    // Origin seekBegin, seekCurrent or seekEnd; any other gives EINVAL. Seeking past the
    // end is allowed and only moves the position.
    std::uint64_t seek(std::int64_t offset, int origin) override;
    // Moves the position to size and ends the file there (grows or shrinks it).
    bool setSize(std::uint64_t size) override;
    int getLastError() const override { return m_lastError; }

    // Reserves disk space for the first size bytes (posix_fallocate), so that a full disk
    // shows at once (ENOSPC) rather than halfway through writing. The file grows to size
    // when it is smaller; the position does not change.
    bool allocate(std::uint64_t size);
    // Writes the file's data and metadata to the device (fsync).
    bool sync();
    // Tells the system that the open file will be read from start to end once
    // (posix_fadvise SEQUENTIAL); a hint only, so nothing is reported.
    void adviseSequential() const;

private:
    bool beginOpen();
    bool finishOpen(int fd, bool writable, bool exclusiveLock, bool truncate);
    bool requireOpen();
    bool succeed();
    bool fail(int error);

    std::string m_path;
    int m_fd = -1;
    int m_lastError = 0;
    bool m_writable = false;
    bool m_pathUsable = true;
};

} // namespace Files
