#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool app": runs the program's start-up chain without windows, as the program starts
// it, and reports what it set up:
//   app [--branding FILE] [--lng DIR] [--brand NAME] [--categories LIST] [--language ID]
//       [--meta FILE] [--ticks N]
// --branding and --lng replace the search of the branding file and the translation folder;
// --brand, --categories (names Image, Video, Audio, Other, separated by ","; "none") and
// --language are the user's choices, stored in the settings as the pages store them;
// --meta identifies a file and prints its meta-information lines; --ticks lets the
// controller's timer tick N times on the base event loop first.
// Prints the branding and translation folder used, the brands in list order, the
// recoverable file types, the engine's enabled types after the choices, and where the
// settings went. Exit code 0; 1 after a start-up failure (reason on standard error); 2 usage.
int runAppCommand(const std::vector<std::string>& args);

} // namespace KvTool
