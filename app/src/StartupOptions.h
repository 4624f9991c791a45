#pragma once

#include <string>

namespace Devices {
class DeviceManager;
}

namespace Application {

// Where start-up looks for its files. Every field left empty means the normal place:
// the program's own path from /proc/self/exe, the current folder at start, and the
// search of the branding file and the translation folder through the candidate folders.
// The headless driver and the tests fill them.
struct StartupOptions {
    std::string programPath;
    std::string startFolder;
    // When set, the only branding candidate.
    std::string brandingFile;
    // When set, the only translation-folder candidate.
    std::string translationFolder;
    // When set, the engine lists the devices of this manager (not owned; it must outlive
    // the controller) instead of a manager of its own over this machine.
    Devices::DeviceManager* deviceManager = nullptr;
};

} // namespace Application
