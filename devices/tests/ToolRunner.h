/*
 * Starts a program, feeds it its input, gathers standard output and standard error through two
 * pipes and reports how it ended. runTool finds the program with findTool, spawns it, polls both
 * pipes until they are closed or the time is up, then reaps the child. A failure before the
 * program starts comes back as a ToolResult with started false and the reason in err, which tells
 * it from a tool that ran and failed.
 */
#pragma once

// Runs the system tools that make and check test data (sfdisk, mkfs.vfat, mtools, dd,
// blkid, losetup, ImageMagick, exiftool, sox) and kvtool: posix_spawn with an absolute program path and an argument vector, no
// shell, output captured up to a limit, a time limit.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace KvTest {

struct ToolResult {
    bool started = false;
    // Stays -1 when nothing was started, and is -1 too when a signal ended the program.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The absolute path of a tool in the usual system folders (an absolute name is taken as
// it is); empty when absent.
inline std::string findTool(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    // The first folder with an executable of that name wins.
    for (const char* dir : {"/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

inline ToolResult runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input = {},
                          std::size_t maxOutput = 64u << 20, int timeoutSeconds = 60)
{
    ToolResult result;
    const std::string program = findTool(name);
    if (program.empty()) {
        result.err = name + " not found";
        return result;
    }
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; with its own copy of inPipe[1]
    // it would never see the end of its input. The copies made by dup2 as 0, 1 and 2 stay open.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is complete, as growing it could move the strings.
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then drops the child's ends: with outPipe[1] still open here, reading would never
    // reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    result.started = true;
    // Small inputs only (partition scripts): written at once, then closed.
    if (!input.empty()) {
        const ssize_t written = ::write(inPipe[1], input.data(), input.size());
        (void)written;
    }
    ::close(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.err += "\n(time limit)";
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips a negative descriptor, and the closing loop after this one does too,
                // so nothing is closed twice.
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& target = i == 0 ? result.out : result.err;
            // Output past the limit is still read and then dropped, so the child does not block on
            // a full pipe.
            if (target.size() < maxOutput)
                target.append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace KvTest
