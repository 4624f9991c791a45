#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool devices": lists every device the device manager sees with its property map.
//   --json                 machine-readable output
//   --floppy               include floppy drives
//   --no-optical           leave out optical drives
//   --image PATH           also open an image file as a device (repeatable)
//   --range START:END      byte range of the preceding --image (default: whole file)
//   --block-size N         block size of the preceding --image (default 512)
//   --log FILE             write the device layer's debug log to FILE
// Returns the process exit code.
int runDevicesCommand(const std::vector<std::string>& args);

} // namespace KvTool
