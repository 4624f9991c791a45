#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Utils {

class ChildProcessImpl;

// Runs another program with its standard output and standard error collected into
// memory, without threads: every operation first polls, moving whatever the pipes hold
// into two buffers and noticing when the program has ended. The caller takes raw bytes or
// complete lines, waits, or kills the program.
//
// The program is started directly from an absolute path with its arguments passed one by
// one (no shell, no command line to parse), so no argument can become another or run a
// command. The child inherits only its standard input (/dev/null), output and error and
// runs in a process group of its own. Optional limits: a time limit, after which the
// child is killed, and a cap on the bytes collected from it, at which it is killed.
//
// One thread uses an object at a time; objects on different threads are independent
// (starting changes nothing process-wide).
class ChildProcess {
public:
    // Exit code of a child killed by terminate, by its time limit or by the output cap.
    static constexpr std::uint32_t kExitCodeKilled = 1;
    // Exit code of a child killed because its object was destroyed, or whose status was
    // lost (someone else reaped it).
    static constexpr std::uint32_t kExitCodeUnknown = 0xFFFFFFFFu;
    static constexpr std::uint64_t kDefaultOutputLimit = std::uint64_t{512} << 20;

    ChildProcess();
    // Kills a child that still runs and waits until it has ended.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // These change nothing while a child runs. Arguments accumulate.
    void setProgram(const std::string& path);
    void addArgument(const std::string& text);
    void setWorkingDirectory(const std::string& path);
    // 0: no limit (the default). Measured from start on a monotonic clock, checked at
    // every poll.
    void setTimeLimit(std::uint64_t milliseconds);
    // The most bytes collected from standard output and error together.
    void setOutputLimit(std::uint64_t bytes);

    // Empties the buffers and starts the program. False when a child runs already, or
    // when the start fails: getExitCode then gives the errno value (ENOENT for a missing
    // program, EINVAL for a relative program path or a text with a NUL byte) and no
    // descriptor stays open.
    bool start();
    bool isRunning();

    // Moves up to n collected standard-output bytes to buffer; returns how many.
    std::size_t readOutput(std::uint8_t* buffer, std::size_t n);
    // One complete line (ended by LF, CR or CR LF, the end not included); false while
    // none is collected.
    bool readOutputLine(std::string& text);
    bool readErrorLine(std::string& text);

    // Polls every 10 ms until the child has ended.
    void wait();
    // Polls twice without waiting; true when no child runs.
    bool waitFor();
    // Kills a running child; its exit code becomes kExitCodeKilled.
    void terminate();

    // The child's exit code once it has ended (128 + the signal number when a signal
    // other than our own kill ended it), or the errno value of a failed start.
    std::uint32_t getExitCode() const;
    bool hasTimedOut() const;
    bool hasReachedOutputLimit() const;

private:
    std::unique_ptr<ChildProcessImpl> m_impl;
};

} // namespace Utils
