#pragma once

// Running a test body in a mount namespace of its own, so that what it mounts vanishes
// with it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace KvTest {

// Runs body in a child process with a mount namespace of its own (unshare -m), so that its
// mounts vanish with it. Returns the child's complaint: empty on success, "skip: ..." when
// the namespace or the mount is not permitted here.
inline std::string inMountNamespace(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        std::string complaint;
        if (::unshare(CLONE_NEWNS) != 0)
            complaint = std::string("skip: unshare -m is not permitted: ") + std::strerror(errno);
        else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            complaint = std::string("skip: cannot make mounts private: ") + std::strerror(errno);
        else
            complaint = body();
        if (!complaint.empty() && ::write(channel[1], complaint.data(), complaint.size()) < 0)
            ::_exit(2);
        ::_exit(complaint.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::string complaint;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0)
        complaint.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (complaint.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        complaint = "child ended abnormally";
    return complaint;
}

} // namespace KvTest
