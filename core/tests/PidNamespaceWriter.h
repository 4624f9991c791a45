#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace KvTest {

// A writer running in a pid namespace of its own, as a sandboxed or container copy of the
// program would, under a chosen process id of that namespace (pick one no process here has,
// so that kill(pid, 0) says it is gone). The writer function runs there and returns what it
// reports (a file's name; empty when it failed); the writer then stays alive, holding what
// it opened, until release, and ends without cleaning up, as a killed process would.
//
// Making the namespace and choosing the id need privileges (root, or CAP_SYS_ADMIN): without
// them started() is false and why() says so.
class PidNamespaceWriter {
public:
    PidNamespaceWriter(pid_t pid, const std::function<std::string()>& writer)
    {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            m_why = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        m_child = ::fork();
        if (m_child == 0)
            runOutside(pid, writer, ready, hold);
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        std::string text;
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(ready[0]);
        if (text.empty() || text[0] == '!')
            m_why = text.empty() ? std::string("the writer ended without a word") : text.substr(1);
        else
            m_report = text;
    }
    ~PidNamespaceWriter() { release(); }
    PidNamespaceWriter(const PidNamespaceWriter&) = delete;
    PidNamespaceWriter& operator=(const PidNamespaceWriter&) = delete;

    bool started() const { return !m_report.empty(); }
    const std::string& why() const { return m_why; }
    const std::string& report() const { return m_report; }

    // Ends the writer and waits until it and its namespace are gone.
    void release()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = -1;
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    [[noreturn]] static void fail(int ready, const std::string& why)
    {
        const std::string text = "!" + why;
        [[maybe_unused]] const ssize_t written = ::write(ready, text.data(), text.size());
        ::_exit(1);
    }

    [[noreturn]] static void runOutside(pid_t pid, const std::function<std::string()>& writer, int ready[2],
                                        int hold[2])
    {
        ::close(ready[0]);
        ::close(hold[1]);
        if (::unshare(CLONE_NEWPID) != 0)
            fail(ready[1], std::string("cannot make a pid namespace: ") + std::strerror(errno));
        const pid_t init = ::fork();
        if (init < 0)
            fail(ready[1], std::string("fork: ") + std::strerror(errno));
        if (init == 0)
            runInit(pid, writer, ready[1], hold[0]);
        ::close(ready[1]);
        ::close(hold[0]);
        ::waitpid(init, nullptr, 0);
        ::_exit(0);
    }

    // Process 1 of the namespace: the writer is its child, given the chosen id.
    [[noreturn]] static void runInit(pid_t pid, const std::function<std::string()>& writer, int ready, int hold)
    {
        const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        const std::string text = std::to_string(pid - 1);
        if (last < 0 || ::write(last, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            fail(ready, std::string("cannot choose a process id in the namespace: ") + std::strerror(errno));
        ::close(last);
        const pid_t child = ::fork();
        if (child < 0)
            fail(ready, std::string("fork: ") + std::strerror(errno));
        if (child == 0) {
            if (::getpid() != pid)
                fail(ready, "the writer got the id " + std::to_string(::getpid()) + ", not " + std::to_string(pid));
            const std::string report = writer();
            if (report.empty())
                fail(ready, "the writer failed");
            [[maybe_unused]] const ssize_t written = ::write(ready, report.data(), report.size());
            ::close(ready);
            char byte = 0;
            while (::read(hold, &byte, 1) != 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready);
        ::close(hold);
        ::waitpid(child, nullptr, 0);
        ::_exit(0);
    }

    pid_t m_child = -1;
    int m_hold = -1;
    std::string m_report;
    std::string m_why;
};

} // namespace KvTest
