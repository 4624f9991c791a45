/*
 * Runs one child at a time through posix_spawn and collects its two output pipes without a thread.
 * poll does the work: it drains the pipes into m_output and m_error, enforces the limits, reaps
 * the child and stores its exit code. Settings, reads and waits all call it first, so nothing is
 * collected between calls and a child that fills a pipe blocks until the next one. m_pid carries
 * the state: it is nonzero from a successful spawn until poll has reaped the child, and settings
 * and a new start are accepted only while it is 0.
 */
#include "core/src/ChildProcessImpl.h"

#include "core/src/ChildProcess.h"
#include "core/src/LogEntry.h"
#include "core/src/Time.h"
#include "core/src/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace Utils {

namespace {

constexpr std::uint32_t kPollIntervalMs = 10;
// The output pipe is enlarged where the system allows it (an unprivileged process may go
// up to /proc/sys/fs/pipe-max-size, 1 MiB by default), so a fast child waits less often
// for the next poll.
constexpr int kOutputPipeSize = 1 << 20;
constexpr std::size_t kMaxReadPerCall = std::size_t{1} << 20;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A close-on-exec pipe whose read end does not block (the write end, the child's, does).
int makePipe(Pipe& pipe)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    const int flags = ::fcntl(pipe.read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// Owns the list of descriptor changes made in the child before the program runs; m_error keeps the
// result of the init, and only an initialised list is destroyed.
class SpawnFileActions {
public:
    SpawnFileActions() { m_error = posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions()
    {
        if (m_error == 0)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // The actions run in the order they are added. Closing from descriptor 3 up must come last,
    // since it also closes the pipe ends that dup2 copies from. dup2 leaves close-on-exec off on
    // its copies, so descriptors 1 and 2 outlive the exec.
    int setUp(int outputWrite, int errorWrite, const std::string& workingDirectory)
    {
        if (m_error != 0)
            return m_error;
        int error = posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!error)
            error = posix_spawn_file_actions_adddup2(&m_actions, outputWrite, STDOUT_FILENO);
        if (!error)
            error = posix_spawn_file_actions_adddup2(&m_actions, errorWrite, STDERR_FILENO);
        if (!error && !workingDirectory.empty())
            error = posix_spawn_file_actions_addchdir_np(&m_actions, workingDirectory.c_str());
        // Whatever else the parent holds open without close-on-exec (a descriptor another
        // thread has just made, a library's) stays out of the child.
        if (!error)
            error = posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
        return error;
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    int m_error = 0;
};

class SpawnAttributes {
public:
    SpawnAttributes() { m_error = posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes()
    {
        if (m_error == 0)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A clean signal state (the parent's threads may block or ignore signals) and a
    // process group of its own, so that a kill also reaches what the child started and
    // the terminal's signals do not.
    int setUp()
    {
        if (m_error != 0)
            return m_error;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int error = posix_spawnattr_setsigmask(&m_attributes, &none);
        if (!error)
            error = posix_spawnattr_setsigdefault(&m_attributes, &all);
        if (!error)
            error = posix_spawnattr_setpgroup(&m_attributes, 0);
        if (!error)
            error = posix_spawnattr_setflags(&m_attributes,
                                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        return error;
    }
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
    int m_error = 0;
};

// A C string ends at its first NUL, so an argument of a, NUL, b would reach the child as just a.
bool hasNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

} // namespace

ChildProcessImpl::ChildProcessImpl() : m_outputLimit(ChildProcess::kDefaultOutputLimit)
{
}

// wait polls until the killed child is reaped, so it does not stay behind as a zombie.
ChildProcessImpl::~ChildProcessImpl()
{
    poll();
    if (m_pid != 0) {
        poll();
        kill(ChildProcess::kExitCodeUnknown);
        poll();
        wait();
    }
    closePipes();
}

// Polls first, as the other setters do, so that a child that has already ended is reaped and no
// longer blocks the change.
void ChildProcessImpl::setProgram(const std::string& path)
{
    poll();
    if (m_pid == 0)
        m_program = path;
}

void ChildProcessImpl::addArgument(const std::string& text)
{
    poll();
    if (m_pid == 0)
        m_arguments.push_back(text);
}

void ChildProcessImpl::setWorkingDirectory(const std::string& path)
{
    poll();
    if (m_pid == 0)
        m_workingDirectory = path;
}

void ChildProcessImpl::setTimeLimit(std::uint64_t milliseconds)
{
    poll();
    if (m_pid == 0)
        m_timeLimit = milliseconds;
}

void ChildProcessImpl::setOutputLimit(std::uint64_t bytes)
{
    poll();
    if (m_pid == 0)
        m_outputLimit = bytes;
}

bool ChildProcessImpl::start()
{
    poll();
    if (m_pid != 0)
        return false;
    // The results of the last run are discarded, but the program, arguments and limits stay, so a
    // second start runs the same command.
    m_output.clear();
    m_error.clear();
    m_exitCode = 0;
    m_collected = 0;
    m_killSent = false;
    m_timedOut = false;
    m_outputLimitReached = false;

    bool usable = !m_program.empty() && m_program.front() == '/' && !hasNul(m_program) && !hasNul(m_workingDirectory);
    for (const auto& argument : m_arguments)
        usable = usable && !hasNul(argument);
    if (!usable) {
        m_exitCode = EINVAL;
        return false;
    }
    return spawn();
}

bool ChildProcessImpl::spawn()
{
    Pipe output;
    Pipe error;
    int code = makePipe(output);
    if (!code)
        code = makePipe(error);
    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!code)
        code = actions.setUp(output.write.get(), error.write.get(), m_workingDirectory);
    if (!code)
        code = attributes.setUp();
    if (code) {
        m_exitCode = static_cast<std::uint32_t>(code);
        return false;
    }
    ::fcntl(output.read.get(), F_SETPIPE_SZ, kOutputPipeSize);

    // The entries point into m_program and m_arguments, which must not change before posix_spawn
    // returns. The 2 extra places are for the program name and the closing null.
    std::vector<char*> argv;
    argv.reserve(m_arguments.size() + 2);
    argv.push_back(m_program.data());
    for (auto& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    code = posix_spawn(&pid, m_program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (code) {
        KV_LOG("src/ChildProcess", Log::kDebug) << "posix_spawn " << m_program << ": " << code;
        m_exitCode = static_cast<std::uint32_t>(code);
        return false;
    }
    // From here on the object counts as running, and closePipes has to close the two read ends.
    m_pid = pid;
    m_outputRead = output.read.release();
    m_errorRead = error.read.release();
    m_startTime = getMonotonicMilliseconds();
    return true;
}

bool ChildProcessImpl::isRunning()
{
    poll();
    return m_pid != 0;
}

std::size_t ChildProcessImpl::readOutput(std::uint8_t* buffer, std::size_t n)
{
    poll();
    const std::size_t taken = m_output.copy(0, buffer, n);
    m_output.dropFront(taken);
    return taken;
}

bool ChildProcessImpl::readOutputLine(std::string& text)
{
    poll();
    return takeLine(m_output, text);
}

bool ChildProcessImpl::readErrorLine(std::string& text)
{
    poll();
    return takeLine(m_error, text);
}

void ChildProcessImpl::wait()
{
    poll();
    while (m_pid != 0) {
        sleepMilliseconds(kPollIntervalMs);
        poll();
    }
}

bool ChildProcessImpl::waitFor()
{
    poll();
    poll();
    return m_pid == 0;
}

// The last poll may come too early to reap the killed child; isRunning can then still be true, and
// wait sees it through.
void ChildProcessImpl::terminate()
{
    poll();
    if (m_pid != 0)
        kill(ChildProcess::kExitCodeKilled);
    poll();
}

void ChildProcessImpl::poll()
{
    if (m_pid == 0)
        return;
    drainPipe(m_outputRead, m_output);
    drainPipe(m_errorRead, m_error);
    // Only a poll checks the time: with a start at 5000 and a limit of 2000, the first poll at
    // 7000 or later kills. m_killSent keeps a child already killed for its output from also
    // counting as timed out.
    if (m_timeLimit != 0 && !m_killSent && getMonotonicMilliseconds() - m_startTime >= m_timeLimit) {
        m_timedOut = true;
        kill(ChildProcess::kExitCodeKilled);
    }

    // WNOHANG gives 0 while the child runs, and an interrupted call is repeated by the next poll.
    int status = 0;
    const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR))
        return;
    // The id is free for reuse from here on: nothing may signal it any more.
    m_pid = 0;
    // A child that exited by itself before the kill reached it keeps its own code, even when
    // m_timedOut is set. A SIGTERM from elsewhere gives 128 + 15 = 143.
    if (ended < 0)
        m_exitCode = ChildProcess::kExitCodeUnknown;
    else if (WIFEXITED(status))
        m_exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && m_killSent && WTERMSIG(status) == SIGKILL)
        m_exitCode = m_killExitCode;
    else if (WIFSIGNALED(status))
        m_exitCode = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    else
        m_exitCode = ChildProcess::kExitCodeUnknown;
    // Everything the child wrote before it ended is in the pipes now.
    drainPipe(m_outputRead, m_output);
    drainPipe(m_errorRead, m_error);
    closePipes();
}

// Reads until the pipe is empty. FIONREAD tells how many bytes wait, so no more room than that is
// taken, and both pipes count towards the one m_collected.
void ChildProcessImpl::drainPipe(int fd, ByteQueue& buffer)
{
    if (fd < 0)
        return;
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
            return;
        // The cap trips only when bytes wait beyond it: with a limit of 100, exactly 100 bytes
        // pass, and the 101st sets the flag and kills. In the drain after the child's end m_pid is
        // already 0, so kill does nothing and the exit code stands.
        if (m_collected >= m_outputLimit) {
            m_outputLimitReached = true;
            kill(ChildProcess::kExitCodeKilled);
            return;
        }
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(waiting), m_outputLimit - m_collected, kMaxReadPerCall}));
        const std::uint64_t before = buffer.getSize();
        std::uint8_t* room = buffer.appendRoom(wanted);
        const ssize_t got = ::read(fd, room, wanted);
        const std::size_t taken = got > 0 ? static_cast<std::size_t>(got) : 0;
        // appendRoom counted all the wanted bytes as queued, so the part that read did not fill
        // must be given back.
        if (taken < wanted)
            buffer.truncate(before + taken);
        m_collected += taken;
        if (taken == 0)
            return;
    }
}

// Only sends the signal; poll reaps later and then uses m_killExitCode, so the last caller's code
// wins.
void ChildProcessImpl::kill(std::uint32_t exitCode)
{
    if (m_pid == 0)
        return;
    m_killSent = true;
    m_killExitCode = exitCode;
    // The child leads its own group; the id stays reserved until it is reaped.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

// The -1 marks a pipe as closed, so a second call closes nothing and drainPipe returns at once.
void ChildProcessImpl::closePipes()
{
    for (int* fd : {&m_outputRead, &m_errorRead}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// With ab, CR, LF, cd collected, end is 2, the line is ab and 4 bytes are dropped, which leaves
// cd. Without a line end the buffer and text both stay as they were.
bool ChildProcessImpl::takeLine(ByteQueue& buffer, std::string& text)
{
    const std::uint64_t end = buffer.findFirstOf("\r\n");
    if (end == ByteQueue::kNotFound)
        return false;
    std::string line(static_cast<std::size_t>(end), '\0');
    buffer.copy(0, reinterpret_cast<std::uint8_t*>(line.data()), line.size());
    std::uint8_t pair[2] = {0, 0};
    const std::size_t seen = buffer.copy(end, pair, 2);
    const std::uint64_t endLength = (seen == 2 && pair[0] == '\r' && pair[1] == '\n') ? 2 : 1;
    buffer.dropFront(end + endLength);
    text = std::move(line);
    return true;
}

} // namespace Utils
