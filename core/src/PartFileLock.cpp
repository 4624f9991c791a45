#include "core/src/PartFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Files {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock without waiting, retried when a signal came: 0, or the errno.
int lockNow(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Whether name in the folder is, without following a link, the file open as fd.
bool isAtName(int folder, const std::string& name, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(opened, named);
}

} // namespace

bool PartFileLock::lockNew(int folder, const std::string& name, int fd)
{
    // Any other failure: the file system keeps no locks, and the file is written unlocked.
    if (lockNow(fd, LOCK_SH) == EWOULDBLOCK)
        return false;
    return isAtName(folder, name, fd);
}

bool PartFileLock::lockExisting(int fd)
{
    // Exclusive: a second writer taking the same file over is refused as well.
    const int error = lockNow(fd, LOCK_EX);
    if (error == EWOULDBLOCK) {
        errno = EWOULDBLOCK;
        return false;
    }
    return true;
}

Utils::UniqueFd PartFileLock::keep(int fd)
{
    return Utils::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

int PartFileLock::removeIfUnheld(int folder, const std::string& name)
{
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Only a plain file is opened: a device node or a pipe under such a name is left alone.
    if (!S_ISREG(named.st_mode))
        return EINVAL;
    // For writing: a network file system grants an exclusive lock only to a writer.
    const Utils::UniqueFd file(
        ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return errno;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
        return errno;
    if (!sameFile(named, opened))
        return ENOENT;
    if (const int error = lockNow(file.get(), LOCK_EX); error != 0)
        return error == EWOULDBLOCK ? EWOULDBLOCK : ENOLCK;
    // Still the file at the name (a file made since under the same name is not this one);
    // the lock is held until the name is gone, so its writer cannot have taken it meanwhile.
    if (!isAtName(folder, name, file.get()))
        return ENOENT;
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

} // namespace Files
