/*
 * Hands some commands over to a second executable in the same folder by replacing the current
 * process with it, so that program's exit code becomes this one's. isAppToolCommand picks the
 * commands, and runInAppTool returns only on failure, with 2.
 */
#include "AppToolLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace KvTool {

namespace {
constexpr const char* kAppToolName = "kvtool-app";
}

bool isAppToolCommand(const std::string& command, const std::vector<std::string>& args)
{
    // Plain "devices" is not handed over, only the form whose first argument is --listed.
    if (command == "devices")
        return !args.empty() && args[0] == "--listed";
    return command == "app" || command == "recover" || command == "burn" || command == "recorders" ||
        command == "thumbs";
}

int runInAppTool(const std::string& command, const std::vector<std::string>& args)
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        std::cerr << "kvtool: cannot find its own executable: " << std::strerror(errno) << '\n';
        return 2;
    }
    // readlink adds no terminator, so its result gives the length of the path.
    path.resize(static_cast<std::size_t>(length));
    // Keeps the folder with its slash: /opt/bin/kvtool becomes /opt/bin/kvtool-app.
    path = path.substr(0, path.rfind('/') + 1) + kAppToolName;
    std::vector<std::string> words;
    words.reserve(args.size() + 2);
    words.push_back(path);
    words.push_back(command);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // execv discards this process's memory, and text still buffered in cout would be lost with it.
    std::cout.flush();
    ::execv(path.c_str(), argv.data());
    std::cerr << "kvtool: cannot run '" << path << "': " << std::strerror(errno) << '\n';
    return 2;
}

} // namespace KvTool
