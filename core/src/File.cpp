/*
 * Wraps one Linux descriptor in an object that turns each system call's outcome into a return
 * value plus a stored errno. The opening calls check the object with beginOpen, get a descriptor,
 * and hand it to finishOpen, which checks, locks and if asked empties the file before storing it
 * in m_fd. From then on m_fd >= 0 means open, and requireOpen guards the operations that report
 * through m_lastError. Position-based calls share the kernel's file position, while readAt touches
 * neither that position nor the stored error. Interrupted reads and writes are resumed, so a short
 * count means end of data or an error.
 */
#include "core/src/File.h"

#include "core/src/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Files {

File::File(std::string path)
    : m_path(std::move(path))
{
}

// A null pointer becomes an empty path, because building a std::string from null is undefined;
// beginOpen then reports ENOENT.
File::File(const char* path)
    : m_path(path ? path : "")
{
}

File::File(const std::u16string& path)
{
    if (auto converted = Utils::wideToUtf8Strict(path)) {
        m_path = std::move(*converted);
    } else {
        m_path = Utils::wideToUtf8(path); // for messages only
        // beginOpen and deleteFile check this flag, so the inexact text in m_path never reaches a
        // system call. adopt still works, as it does not use the path.
        m_pathUsable = false;
    }
}

// The result of this close is dropped; a caller who needs to know about a late write failure must
// call close() first.
File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool File::succeed()
{
    m_lastError = 0;
    return true;
}

// Returns false so that bool methods can end with "return fail(...)"; methods with other result
// types call it and then return their own failure value.
bool File::fail(int error)
{
    m_lastError = error;
    return false;
}

// On success m_lastError keeps its old value; the calling operation must store its own outcome
// before it returns.
bool File::requireOpen()
{
    if (m_fd >= 0)
        return true;
    return fail(EINVAL);
}

bool File::beginOpen()
{
    // Refusing a second open keeps m_fd from being overwritten, which would leak the first
    // descriptor and its lock. The file already open stays usable.
    if (m_fd >= 0 || !m_pathUsable)
        return fail(EINVAL);
    if (m_path.empty())
        return fail(ENOENT);
    return true;
}

// Every open starts non-blocking so that a FIFO without a partner cannot hang the caller;
// blocking mode is restored once the descriptor is checked and locked.
bool File::finishOpen(int fd, bool writable, bool exclusiveLock, bool truncate)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // The errno is taken before ::close, which may overwrite it. When fstat succeeded and
        // found a directory, errno means nothing, so EISDIR is chosen instead.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(error);
    }
    // Advisory share modes: a conflict with another of our file objects is a sharing
    // violation. File systems without flock support are used unlocked.
    while (::flock(fd, (exclusiveLock ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return fail(EBUSY);
        }
        // Any other flock failure ends the loop without a lock, and the open carries on.
        break;
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is removed; O_APPEND on an adopted descriptor, for example, survives.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    // Only regular files with content are cut: ftruncate fails on devices and FIFOs, which create
    // may also open, and an empty file needs no change.
    if (truncate && S_ISREG(info.st_mode) && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    // The object changes only here, after every check has passed. Each earlier failure closes fd
    // and leaves the object without an open file.
    m_fd = fd;
    m_writable = writable;
    return succeed();
}

namespace {

// The mode matters only when flags contain O_CREAT. After a failure errno is still that of the
// last open, and callers read it at once.
int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool File::create(bool exclusive)
{
    if (!beginOpen())
        return false;
    // No O_TRUNC here: the file is emptied only once its lock shows nobody else uses it.
    const int fd = openRetrying(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(errno);
    // If finishOpen fails, for example with EBUSY, a file that O_CREAT has just made stays on
    // disk.
    return finishOpen(fd, true, exclusive, true);
}

bool File::createNew()
{
    if (!beginOpen())
        return false;
    const int fd = openRetrying(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                                0600);
    if (fd < 0)
        return fail(errno);
    return finishOpen(fd, true, false, false);
}

// Ownership of fd passes to this object on every path: a refused descriptor is closed here or in
// finishOpen, so the caller must not close it again.
bool File::adopt(int fd, bool writable)
{
    if (m_fd >= 0 || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return fail(EINVAL);
    }
    return finishOpen(fd, writable, false, false);
}

bool File::open(bool writable)
{
    if (!beginOpen())
        return false;
    const int fd = openRetrying(m_path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return fail(errno);
    return finishOpen(fd, writable, false, false);
}

bool File::close()
{
    if (m_fd < 0)
        return fail(ENOENT);
    // m_fd is cleared before the system call, so even a failed close leaves the object closed and
    // the destructor cannot close a reused descriptor number.
    const int fd = std::exchange(m_fd, -1);
    m_writable = false;
    // Linux releases the descriptor even when close reports EINTR; it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
    return succeed();
}

bool File::deleteFile()
{
    if (m_fd >= 0 || !m_pathUsable)
        return fail(EINVAL);
    if (::unlink(m_path.c_str()) != 0)
        return fail(errno);
    return succeed();
}

// With count 100 and 60 bytes left, the first pass gets 60, the next gets 0 and ends the loop: the
// result is 60 with last error 0. An error after some bytes still returns those bytes, with
// m_lastError set.
std::uint32_t File::read(void* buffer, std::uint32_t count)
{
    if (!requireOpen())
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    int error = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint32_t>(got);
    }
    m_lastError = error;
    return done;
}

// The kernel may take only part of a request, so the loop goes on from bytes + done. When an error
// stops it, the file position has already moved past the bytes counted in the result.
std::uint32_t File::write(const void* buffer, std::uint32_t count)
{
    if (!requireOpen())
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    int error = 0;
    while (done < count) {
        const ssize_t put = ::write(m_fd, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (put == 0) {
            // A write that makes no progress and names no cause would loop forever.
            error = EIO;
            break;
        }
        done += static_cast<std::uint32_t>(put);
    }
    m_lastError = error;
    return done;
}

std::uint64_t File::copyFrom(int sourceDescriptor, std::uint64_t sourceOffset, std::uint64_t count)
{
    if (!requireOpen())
        return 0;
    // Each call moves at most 1 GiB, well inside what one call may move.
    constexpr std::uint64_t kMaximumCall = std::uint64_t{1} << 30;
    std::uint64_t done = 0;
    int error = 0;
    while (done < count) {
        // Compares by subtraction because sourceOffset + done could wrap. done never exceeds
        // LLONG_MAX here, so the right side cannot go below zero.
        if (sourceOffset > static_cast<std::uint64_t>(LLONG_MAX) - done) {
            error = EINVAL;
            break;
        }
        // copy_file_range advances this local offset, not the source descriptor's own position.
        // The null output offset makes it write at m_fd's position and move that.
        auto offset = static_cast<loff_t>(sourceOffset + done);
        const auto size = static_cast<std::size_t>(std::min(count - done, kMaximumCall));
        const ssize_t copied = ::copy_file_range(sourceDescriptor, &offset, m_fd, nullptr, size, 0);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (copied == 0)
            break; // the source ends here
        done += static_cast<std::uint64_t>(copied);
    }
    m_lastError = error;
    return done;
}

std::uint64_t File::getPosition()
{
    if (!requireOpen())
        return kInvalidPosition;
    // Moving by 0 from the current place changes nothing and returns the position; pipes and FIFOs
    // fail here with ESPIPE.
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) {
        fail(errno);
        return kInvalidPosition;
    }
    succeed();
    return static_cast<std::uint64_t>(position);
}

std::uint64_t File::getSize()
{
    if (!requireOpen())
        return kInvalidPosition;
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        fail(errno);
        return kInvalidPosition;
    }
    // fstat gives no usable st_size for a block device, so the driver is asked for its length in
    // bytes.
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(m_fd, BLKGETSIZE64, &bytes) != 0) {
            fail(errno);
            return kInvalidPosition;
        }
        succeed();
        return bytes;
    }
    succeed();
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t File::seek(std::int64_t offset, int origin)
{
    if (!requireOpen())
        return kInvalidPosition;
    // Translates the stream's own origin values, so callers need not know the system's SEEK_
    // constants.
    int whence;
    switch (origin) {
    case seekBegin: whence = SEEK_SET; break;
    case seekCurrent: whence = SEEK_CUR; break;
    case seekEnd: whence = SEEK_END; break;
    default: fail(EINVAL); return kInvalidPosition;
    }
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        fail(errno);
        return kInvalidPosition;
    }
    succeed();
    return static_cast<std::uint64_t>(position);
}

bool File::setSize(std::uint64_t size)
{
    if (!requireOpen())
        return false;
    if (size > static_cast<std::uint64_t>(LLONG_MAX))
        return fail(EINVAL);
    const off_t target = static_cast<off_t>(size);
    // The seek comes first, so a descriptor that cannot seek fails before its length is touched.
    // If ftruncate fails afterwards, the position has already moved.
    if (::lseek(m_fd, target, SEEK_SET) < 0)
        return fail(errno);
    while (::ftruncate(m_fd, target) != 0) {
        if (errno != EINTR)
            return fail(errno);
    }
    return succeed();
}

bool File::allocate(std::uint64_t size)
{
    if (!requireOpen())
        return false;
    if (size > static_cast<std::uint64_t>(LLONG_MAX))
        return fail(EINVAL);
    // posix_fallocate rejects a length of 0 with EINVAL, but reserving nothing counts as success
    // here.
    if (size == 0)
        return succeed();
    // posix_fallocate returns its error number and does not set errno, so the result itself is
    // tested and stored.
    int error;
    do
        error = ::posix_fallocate(m_fd, 0, static_cast<off_t>(size));
    while (error == EINTR);
    if (error != 0)
        return fail(error);
    return succeed();
}

bool File::sync()
{
    if (!requireOpen())
        return false;
    if (::fsync(m_fd) != 0)
        return fail(errno);
    return succeed();
}

void File::adviseSequential() const
{
    // Offset 0 with length 0 covers the whole file, including what is added later.
    if (m_fd >= 0)
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Const, with the error in a parameter, so that concurrent calls share no changing state in this
// object. The object must stay open until all of them return.
std::uint32_t File::readAt(std::uint64_t offset, void* buffer, std::uint32_t count, int& error) const
{
    error = 0;
    if (m_fd < 0) {
        error = EINVAL;
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        // Keeps offset + done within off_t: an offset above LLONG_MAX fails at once with EINVAL,
        // and a read that reaches the limit returns what it has.
        if (offset > static_cast<std::uint64_t>(LLONG_MAX) - done) {
            error = EINVAL;
            break;
        }
        const ssize_t n = ::pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

} // namespace Files
