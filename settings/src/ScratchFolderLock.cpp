/*
 * Holds one directory descriptor whose flock lasts until release closes it. holdShared has to
 * succeed first; until then tryHoldAlone and holds answer false.
 */
#include "settings/src/ScratchFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ScratchFolderLock::~ScratchFolderLock()
{
    release();
}

bool ScratchFolderLock::holdShared(const std::string& folder)
{
    release();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int result;
    do {
        // A signal can interrupt the blocking wait, which is then simply started again.
        result = ::flock(descriptor, LOCK_SH);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    return true;
}

bool ScratchFolderLock::tryHoldAlone()
{
    if (m_descriptor < 0)
        return false;
    // LOCK_NB makes this fail at once instead of waiting for other holders.
    if (!m_alone && ::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0)
        m_alone = true;
    return m_alone;
}

bool ScratchFolderLock::holds(const std::string& path) const
{
    struct stat held {};
    struct stat current {};
    // Device and inode together identify the folder; lstat keeps a link at path from matching its
    // target.
    return m_descriptor >= 0 && ::fstat(m_descriptor, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
           held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

void ScratchFolderLock::release()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_alone = false;
}
