/*
 * Appends formatted log lines to one regular file through a raw descriptor. The constructor opens
 * and checks the file; on failure the descriptor stays negative, which turns later writes into
 * no-ops. Otherwise each entry goes out as one line, and the first write error ends the output for
 * good.
 */
#include "core/src/LogDispatcherFILE.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Log {

LogDispatcherFILE::LogDispatcherFILE(const std::string& fileName) : m_fileName(fileName)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0) {
        // O_NOFOLLOW on a symbolic link fails with ELOOP.
        m_openError = errno;
        return;
    }
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    if (!examined || !S_ISREG(info.st_mode)) {
        // errno is read before close, which may overwrite it.
        m_openError = examined ? EINVAL : errno;
        ::close(fd);
        return;
    }
    // Back to blocking writes: O_NONBLOCK only kept a FIFO from stalling the open.
    ::fcntl(fd, F_SETFL, O_APPEND);
    m_fd = fd;
}

LogDispatcherFILE::~LogDispatcherFILE()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LogDispatcherFILE::getIdentity(unsigned long long& device, unsigned long long& inode) const
{
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

void LogDispatcherFILE::write(const LogEntry& entry)
{
    if (m_fd < 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (m_writeError != 0)
        return;
    const std::string line = formatEntry(entry) + '\n';
    std::size_t done = 0;
    // A write may take only part of the line: if 60 of 100 bytes go out, the next call sends the
    // 40 from offset 60. An interrupted call is repeated.
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_writeError = n < 0 ? errno : EIO;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace Log
