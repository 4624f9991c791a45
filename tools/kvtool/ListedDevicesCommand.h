#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool devices --listed": starts the application's controller chain without windows and
// prints the devices the device page would list, in display order, each with the
// application's property map (in its key order) and the icon rule that matches it, then
// the identifiers of all devices.
//   --branding FILE        the branding file (default: the program's own search)
//   --lng DIR              the translation folder
//   --image PATH           open an image file as the device page does (repeatable)
//   --sys-root DIR, --dev-root DIR, --mountinfo FILE
//                          read devices from fixture trees instead of this machine
// Returns the process exit code.
int runListedDevicesCommand(const std::vector<std::string>& args);

} // namespace KvTool
