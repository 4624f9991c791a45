/*
 * Starts a program with three pipes, feeds its input, then polls its output and error until both
 * end or the time runs out, and last collects the exit status. runToolWith does this work; the
 * runTool overloads only fill in its options, and exiftoolJsonOfEach goes through one of them.
 * runCommand and firstWordOf take another path, through the shell, with no time limit. Tool names
 * are resolved by findTool before anything is started.
 */
#include "testsupport/ToolRunner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KvTest {

namespace {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // The -1 makes a second close harmless, and poll skips entries with a negative descriptor.
    fd = -1;
}

} // namespace

std::string findTool(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    // PATH is not consulted; the first folder holding an executable of that name wins, so a copy
    // in /usr/local/bin hides one in /usr/bin.
    for (const char* dir : {"/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string firstMissingTool(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (findTool(name).empty())
            return name;
    return {};
}

ToolResult runToolWith(const std::vector<std::string>& argvIn, const ToolOptions& options)
{
    ToolResult result;
    if (argvIn.empty())
        return result;
    const std::string program = findTool(argvIn[0]);
    if (program.empty()) {
        result.err = argvIn[0] + " not found";
        return result;
    }
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Close-on-exec leaves the program only the copies dup2 makes as 0, 1 and 2. If it inherited
    // the write end of its own input pipe, it would never see the end of its input. The -1 values
    // let the cleanup run over pipes that were not made yet.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int* p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        result.err = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.inputPath.empty())
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, options.inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // File actions run in the order they were added, so a relative inputPath is opened from the
    // caller's folder, before this change of folder.
    if (!options.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    std::vector<std::string> argvStore(argvIn);
    argvStore[0] = program;
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The given entries come first because getenv returns the first match, so they override
    // inherited variables of the same name.
    std::vector<std::string> envStore(options.environment);
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    // The pointers are taken only once envStore is complete, since growing the vector could move
    // the strings they point into.
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the program's ends: while it held a write end of the output or error
    // pipe, reading that pipe would never reach its end.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    result.started = true;
    if (!options.input.empty()) {
        const ssize_t written = ::write(inPipe[1], options.input.data(), options.input.size());
        (void)written;
    }
    // Closing the write end is what tells a program reading standard input that there is no more.
    closeFd(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before each poll, so a program that keeps writing is stopped as well as a silent
        // one.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            result.err += "\n(time limit)";
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or a read error finishes this stream; the loop goes on until both
            // streams are finished.
            if (n <= 0) {
                closeFd(fds[i].fd);
                --open;
                continue;
            }
            std::string& target = i == 0 ? result.out : result.err;
            // The size is tested before appending, so the text can pass the limit by up to one
            // buffer. Beyond it output is still read but dropped, as a full pipe would block the
            // program.
            if (target.size() < options.maxOutput)
                target.append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds)
        closeFd(fd.fd);
    int status = 0;
    // Waiting also after a kill reaps the child, so no zombie process stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 127 is the customary status for a command that could not be executed, so a program that
    // itself exits with 127 also counts as not started.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        result.started = false;
    return result;
}

ToolResult runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input,
                   std::size_t maxOutput, int timeoutSeconds)
{
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolOptions options;
    options.input = input;
    options.maxOutput = maxOutput;
    options.timeoutSeconds = timeoutSeconds;
    return runToolWith(argv, options);
}

int runTool(const std::vector<std::string>& argv, std::string* out, const std::string& workingDir)
{
    ToolOptions options;
    options.workingDir = workingDir;
    options.maxOutput = 16u << 20;
    const ToolResult result = runToolWith(argv, options);
    if (!result.started || result.timedOut)
        return -1;
    if (out)
        *out = result.out;
    return result.exitCode;
}

bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string firstWordOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    // With neither a blank nor a newline the whole text is returned; output that starts with a
    // blank gives an empty word.
    return out.substr(0, out.find_first_of(" \n"));
}

std::map<std::string, std::string> exiftoolJsonOfEach(const std::string& exiftool,
                                                             const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> objects;
    if (paths.empty())
        return objects;
    std::vector<std::string> argv = {exiftool, "-n", "-j"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    // Stays empty when the tool cannot start or runs out of time, and the map is then empty too.
    std::string json;
    runTool(argv, &json); // exits with 1 when one of the files fails; the others are still there
    // Top-level objects of the array; braces inside strings do not count.
    std::size_t depth = 0;
    std::size_t begin = 0;
    bool inString = false;
    // Cuts out an object when the depth returns to 0. For [{"A": {"B": 1}}] the depth goes 1, 2,
    // 1, 0, so the inner object stays part of the outer one.
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            if (depth++ == 0)
                begin = i;
        } else if (c == '}' && depth > 0 && --depth == 0) {
            const std::string object = json.substr(begin, i + 1 - begin);
            // Matches exiftool's own spacing, one blank after the colon; an object without this
            // text is left out.
            const std::string key = "\"SourceFile\": \"";
            const std::size_t at = object.find(key);
            if (at != std::string::npos) {
                const std::size_t from = at + key.size();
                objects[object.substr(from, object.find('"', from) - from)] = object;
            }
        }
    }
    return objects;
}


} // namespace KvTest
