#pragma once

#include <memory>
#include <string>

// Opening a file, folder or address with the desktop's preferred application (xdg-open).
namespace Utils {

class ChildExit;

// Opens the file or folder, or an address with one of the schemes http, https, mailto or
// file. A relative path is taken relative to the directory (or to the working directory
// when the directory is empty); it must exist. The opener is started with an argument
// vector, never through a shell, in the directory when one is given. True when the opener
// was started; its exit is collected in the background and not looked at (startOpener
// tells it).
bool shellOpen(const std::string& file, const std::string& directory = {});
// The wide form takes the directory first, as its callers pass it.
bool shellOpen(const std::u16string& directory, const std::u16string& file);

// The same with another opener program (an absolute path), for tests.
bool shellOpenWith(const std::string& program, const std::string& file, const std::string& directory);

// Starts the opener (the program, an absolute path; empty: xdg-open) as shellOpen does and
// tells what became of it: null when it was not started, else its exit, recorded once it
// has ended. An opener that finds no program for the target ends with a failure code
// (xdg-open: 3); one may also run as long as the program it started.
std::shared_ptr<const ChildExit> startOpener(const std::string& file, const std::string& directory,
                                             const std::string& program = {});

// The single argument handed to the opener for (file, directory): the address unchanged,
// or the absolute path of an existing file or folder. Empty when the request is refused:
// empty file, an address with another scheme, a control character, a missing path.
std::string shellOpenTarget(const std::string& file, const std::string& directory);

} // namespace Utils
