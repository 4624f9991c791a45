#pragma once

// Runs the programs tests make and check their data with (sfdisk, mkfs.vfat, mtools,
// ImageMagick, exiftool, python3, kvtool...): posix_spawn with an argument vector, no shell,
// standard output and error captured up to a limit, a time limit after which the program is
// killed.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace KvTest {

struct ToolResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ToolOptions {
    // Written to the program's standard input, which is then closed (small inputs only).
    std::string input;
    // When not empty, standard input comes from this file instead.
    std::string inputPath;
    // "NAME=value" entries put in front of the inherited environment.
    std::vector<std::string> environment;
    std::string workingDir;
    std::size_t maxOutput = 64u << 20;
    int timeoutSeconds = 120;
};

// The absolute path of a tool in the usual system folders (an absolute name is taken as it
// is); empty when absent.
std::string findTool(const std::string& name);
inline bool toolExists(const std::string& name) { return !findTool(name).empty(); }
// The first of the tools that is not installed, or empty when all are.
std::string firstMissingTool(const std::vector<std::string>& names);

// argv[0] is looked up with findTool.
ToolResult runToolWith(const std::vector<std::string>& argv, const ToolOptions& options);

// A tool by name with its arguments and optional standard input.
ToolResult runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input = {},
                   std::size_t maxOutput = 64u << 20, int timeoutSeconds = 120);

// A program by argument vector; its exit status, or -1 when it could not be started or was
// killed. Standard output goes to *out when given.
int runTool(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& workingDir = {});

// Runs a command line through /bin/sh (for pipelines and redirections); true when it exits
// with 0. Prefer runTool where no shell is needed.
bool runCommand(const std::string& command);

// The first word of a command line's standard output (e.g. a sha256sum digest).
std::string firstWordOf(const std::string& command);

// exiftool's JSON object for each of the files ("exiftool -n -j file..."), by path as given:
// one run for all of them, since exiftool takes about half a second of CPU time to start.
// A file exiftool could not read has no entry.
std::map<std::string, std::string> exiftoolJsonOfEach(const std::string& exiftool, const std::vector<std::string>& paths);

} // namespace KvTest
