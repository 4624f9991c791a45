#include "core/src/ShellOpen.h"

#include "core/src/ChildExit.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Utils {

namespace {

constexpr const char* kOpener = "/usr/bin/xdg-open";

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scheme of an address ("http" of "http://host"), lower-cased; empty when the text
// does not start with one.
std::string schemeOf(const std::string& text)
{
    if (text.empty() || !isAsciiLetter(text[0]))
        return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            std::string scheme = text.substr(0, i);
            for (char& s : scheme)
                if (s >= 'A' && s <= 'Z')
                    s = static_cast<char>(s - 'A' + 'a');
            return scheme;
        }
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return {};
    }
    return {};
}

bool hasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

// Waits for the opener on a thread of its own, which records how it ended: the opener may
// run as long as the program it started.
void reapInBackground(pid_t pid, std::shared_ptr<ChildExit> exit)
{
    std::thread([pid, exit = std::move(exit)] {
        int status = 0;
        int waited = 0;
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        exit->record(waited == pid ? status : 0);
    }).detach();
}

} // namespace

std::string shellOpenTarget(const std::string& file, const std::string& directory)
{
    if (file.empty() || hasControlCharacter(file) || hasControlCharacter(directory))
        return {};
    const std::string scheme = schemeOf(file);
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file")
        return file;
    // Everything else is a path: made absolute, so the opener can never read it as an
    // option or an address, and opened only when it exists.
    std::string path;
    if (file[0] == '/') {
        path = file;
    } else {
        std::string base = directory.empty() ? currentDirectory() : directory;
        if (base.empty() || base[0] != '/') {
            const std::string cwd = currentDirectory();
            if (cwd.empty())
                return {};
            base = base.empty() ? cwd : cwd + "/" + base;
        }
        path = base + (base.back() == '/' ? "" : "/") + file;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return path;
}

std::shared_ptr<const ChildExit> startOpener(const std::string& file, const std::string& directory,
                                             const std::string& opener)
{
    const std::string program = opener.empty() ? std::string(kOpener) : opener;
    const std::string target = shellOpenTarget(file, directory);
    if (target.empty() || program[0] != '/') {
        KV_LOG("src/ShellOpen", Log::kWarning) << "Refused to open " << file;
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    struct stat info {};
    if (!directory.empty() && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // The opened application must not inherit our blocked signals, our signal handlers or
    // our terminal's process group (an interrupt of this program must not close it).
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::string argument0 = program;
    std::string argument1 = target;
    char* arguments[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        KV_LOG("src/ShellOpen", Log::kWarning) << "Could not start " << program << ": error " << error;
        return nullptr;
    }
    auto exit = std::make_shared<ChildExit>();
    reapInBackground(pid, exit);
    return exit;
}

bool shellOpenWith(const std::string& program, const std::string& file, const std::string& directory)
{
    // An empty program is refused here, as any that is not an absolute path.
    return !program.empty() && startOpener(file, directory, program) != nullptr;
}

bool shellOpen(const std::string& file, const std::string& directory)
{
    return startOpener(file, directory) != nullptr;
}

bool shellOpen(const std::u16string& directory, const std::u16string& file)
{
    const auto utf8Directory = wideToUtf8Strict(directory);
    const auto utf8File = wideToUtf8Strict(file);
    return utf8Directory && utf8File && shellOpen(*utf8File, *utf8Directory);
}

} // namespace Utils
