/*
 * Moves and resets pass ownership through release() and close(), which both leave -1 behind.
 */
#include "core/src/UniqueFd.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace Utils {

UniqueFd::~UniqueFd()
{
    reset();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    return std::exchange(m_fd, -1);
}

void UniqueFd::reset(int fd)
{
    close();
    m_fd = fd;
}

int UniqueFd::close()
{
    // Cleared before the system call, so a failed close is never repeated on a number the kernel
    // may have reused.
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0 || ::close(fd) == 0)
        return 0;
    return errno;
}

} // namespace Utils
