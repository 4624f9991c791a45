#pragma once

#include <string>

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
};

} // namespace Application
