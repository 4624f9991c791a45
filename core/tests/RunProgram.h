/*
 * Spawns a child process, reads its standard output through a pipe until end of file and then
 * reaps it; a small file class supplies input by path and cleans up after itself.
 */
#pragma once

// Runs a reference program (python3, grep) for tests that compare with it: argument
// vector, no shell, standard input from a file, standard output collected.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace KvTest {

struct ProgramOutput {
    bool started = false;
    int exitCode = -1;
    std::string out;
};

// `env` entries ("NAME=value") are added in front of the inherited environment.
inline ProgramOutput runProgram(const std::vector<std::string>& args, const std::string& stdinPath,
                                const std::vector<std::string>& env = {})
{
    ProgramOutput result;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 action below gives it a copy
    // on descriptor 1 without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Filled completely before pointers are taken, because growing the vector would invalidate
    // them. A lookup that takes the first match, as glibc's getenv does, finds the caller's value.
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Needs at least one argument, since argv[0] is the name searched for in PATH.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the read loop below would never see end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Draining comes before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 127 is the usual sign that a command could not be run, so it counts as not started. A
    // child killed by a signal also does, with exit code -1.
    result.started = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file under the test temp folder, unique per process, removed on destruction.
class TempFile {
public:
    // Only builds the name; the file appears with the first write. Two objects with the same stem
    // in one process share a path.
    explicit TempFile(const std::string& stem)
        : m_path(::testing::TempDir() + stem + "_" + std::to_string(getpid()))
    {
    }
    ~TempFile() { unlink(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const std::string& content) const
    {
        std::ofstream f(m_path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace KvTest
