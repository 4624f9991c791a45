#pragma once

#include <string>
#include <vector>

namespace KvTool {

// The commands that run the application's own layers (app, recover, burn, recorders,
// thumbs, devices --listed) live in kvtool-app beside kvtool, which links the GUI toolkit;
// kvtool itself does not, so that a scan does not first load some ninety shared libraries
// it never uses. True for a command (with its arguments) that kvtool-app runs.
bool isAppToolCommand(const std::string& command, const std::vector<std::string>& args);

// Replaces this process with kvtool-app beside the running executable, given the same
// command and arguments. Returns only when that fails, with the exit status 2.
int runInAppTool(const std::string& command, const std::vector<std::string>& args);

} // namespace KvTool
