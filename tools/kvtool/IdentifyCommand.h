#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool identify DEVICE [--verbose]": opens the device node read-only, runs the
// device-operation layer's probe, sends IDENTIFY DEVICE (ATA drives) or INQUIRY (others) and
// prints the outcome and the drive's identity. --verbose writes the layer's debug log to
// standard error. Exit code 0 when the drive answered, 1 otherwise, 2 on usage errors.
int runIdentifyCommand(const std::vector<std::string>& args);

} // namespace KvTool
