/*
 * Takes a flock on a folder and keeps it through one open descriptor. holdShared opens the folder,
 * checks it and then locks it; tryHoldAlone and shareAgain later change the lock on that same
 * descriptor, and release closes it. A holdShared that fails goes through refuse, which lets go of
 * the descriptor and stores the reason that describeRefusal puts into words.
 */
#include "scratch/src/ScratchFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How long a folder held alone by another program is tried again: a program cleaning up
// lets go within this, and a stop signal is still answered within a second.
constexpr std::chrono::milliseconds kBusyWait{600};
constexpr std::chrono::milliseconds kBusyPoll{10};

} // namespace

ScratchFolderLock::~ScratchFolderLock()
{
    release();
}

bool ScratchFolderLock::refuse(Refusal refusal, int error)
{
    // The caller's errno arrives as an argument, so the close in release cannot overwrite it.
    release();
    m_refusal = refusal;
    m_error = error;
    return false;
}

bool ScratchFolderLock::holdShared(const std::string& folder, bool waitBriefly)
{
    release();
    m_refusal = Refusal::none;
    m_error = 0;
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        struct stat info {};
        // ELOOP names a link outright, but ENOTDIR can mean a link or a plain file, so lstat
        // decides; the errno was saved first because lstat may change it.
        if (error == ELOOP || (error == ENOTDIR && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)))
            return refuse(Refusal::link);
        return refuse(Refusal::cannotOpen, error);
    }
    m_descriptor = descriptor;
    // Checked on the folder opened, before any lock is asked for: another user's folder
    // (one they may lock for as long as they like) is never waited on.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return refuse(Refusal::cannotOpen, errno);
    if (info.st_uid != ::geteuid())
        return refuse(Refusal::foreignOwner);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(Refusal::sharedWriting);
    if (waitBriefly ? !lockBriefly(LOCK_SH) : ::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        return error == EWOULDBLOCK || error == EINTR ? refuse(Refusal::busy) : refuse(Refusal::cannotLock, error);
    }
    return true;
}

bool ScratchFolderLock::lockBriefly(int operation)
{
    const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
    while (true) {
        if (::flock(m_descriptor, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Checked after a try, so at least one is made; with 10 ms pauses in 600 ms, about 60 at
        // most.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kBusyPoll);
    }
}

bool ScratchFolderLock::tryHoldAlone()
{
    if (m_descriptor < 0)
        return false;
    // Once alone, a further call returns true without asking for the lock again.
    if (!m_alone && ::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0)
        m_alone = true;
    return m_alone;
}

bool ScratchFolderLock::shareAgain()
{
    if (m_descriptor < 0)
        return false;
    m_alone = false;
    if (lockBriefly(LOCK_SH))
        return true;
    return refuse(Refusal::busy);
}

bool ScratchFolderLock::holds(const std::string& path) const
{
    struct stat held {};
    struct stat current {};
    // Device and inode together identify a folder; lstat does not follow a link, so one put at
    // path does not match.
    return m_descriptor >= 0 && ::fstat(m_descriptor, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
           held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

void ScratchFolderLock::release()
{
    // The flock belongs to the open folder, not to this number: a duplicate of the descriptor
    // still open elsewhere keeps the lock after this close.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_alone = false;
}

std::string ScratchFolderLock::describeRefusal() const
{
    switch (m_refusal) {
    case Refusal::none:
        return {};
    case Refusal::cannotOpen:
        return std::strerror(m_error);
    case Refusal::link:
        return "a link stands under its name";
    case Refusal::foreignOwner:
        return "it belongs to another user";
    case Refusal::sharedWriting:
        return "other users may write into it";
    case Refusal::busy:
        return "another program holds it locked";
    case Refusal::cannotLock:
        return std::string("its file system keeps no locks: ") + std::strerror(m_error);
    }
    return {};
}
