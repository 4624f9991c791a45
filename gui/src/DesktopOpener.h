#pragma once

#include <string>

class wxWindow;

namespace WXUtils {

// Opens a folder, a file or an address with the desktop's application (xdg-open). When no
// such program can be started, or the opener ends with a failure (it found no program for
// the target), a message over the parent says so and shows the path or address, so that
// the user can open it another way. GUI thread only.
class DesktopOpener {
public:
    // A relative path is taken relative to the directory (empty: the program's folder).
    // True when the opener was started (its failure, if any, is told once it has ended, on
    // the controller's tick); an empty target does nothing and gives false.
    static bool open(wxWindow* parent, const std::string& target, const std::string& directory = {});
    // The opener program, an absolute path (tests); empty: the desktop's own.
    static void setProgram(const std::string& program);
};

} // namespace WXUtils
