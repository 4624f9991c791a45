#pragma once

#include "core/src/ByteQueue.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

// The working part of ChildProcess: the child's process id, the parent's read ends of the
// output and error pipes (non-blocking, close-on-exec) and the two buffers they drain
// into.
class ChildProcessImpl {
public:
    ChildProcessImpl();
    ~ChildProcessImpl();
    ChildProcessImpl(const ChildProcessImpl&) = delete;
    ChildProcessImpl& operator=(const ChildProcessImpl&) = delete;

    void setProgram(const std::string& path);
    void addArgument(const std::string& text);
    void setWorkingDirectory(const std::string& path);
    void setTimeLimit(std::uint64_t milliseconds);
    void setOutputLimit(std::uint64_t bytes);

    bool start();
    bool isRunning();
    std::size_t readOutput(std::uint8_t* buffer, std::size_t n);
    bool readOutputLine(std::string& text);
    bool readErrorLine(std::string& text);
    void wait();
    bool waitFor();
    void terminate();

    std::uint32_t getExitCode() const { return m_exitCode; }
    bool hasTimedOut() const { return m_timedOut; }
    bool hasReachedOutputLimit() const { return m_outputLimitReached; }

    // Drains both pipes, enforces the time limit and notices the end of the child.
    void poll();

    // Takes one line from the front of buffer: a line feed ends it; a carriage return
    // ends it too, together with a line feed directly after it when that is already
    // buffered. False, buffer unchanged, while no line end is buffered.
    static bool takeLine(ByteQueue& buffer, std::string& text);

private:
    bool spawn();
    void drainPipe(int fd, ByteQueue& buffer);
    void kill(std::uint32_t exitCode);
    void closePipes();

    std::string m_program;
    std::string m_workingDirectory;
    std::vector<std::string> m_arguments;
    ByteQueue m_output;
    ByteQueue m_error;

    pid_t m_pid = 0;
    int m_outputRead = -1;
    int m_errorRead = -1;
    std::uint32_t m_exitCode = 0;

    std::uint64_t m_timeLimit = 0;
    std::uint64_t m_outputLimit;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_collected = 0;
    bool m_killSent = false;
    std::uint32_t m_killExitCode = 0;
    bool m_timedOut = false;
    bool m_outputLimitReached = false;
};

} // namespace Utils
