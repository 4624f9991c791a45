#pragma once

#include <string>

// Opening a file, folder or address with the desktop's preferred application (xdg-open).
namespace Utils {

// Opens the file or folder, or an address with one of the schemes http, https, mailto or
// file. A relative path is taken relative to the directory (or to the working directory
// when the directory is empty); it must exist. The opener is started with an argument
// vector, never through a shell, in the directory when one is given. True when the opener
// was started; its exit is collected in the background.
bool shellOpen(const std::string& file, const std::string& directory = {});
// The wide form takes the directory first, as its callers pass it.
bool shellOpen(const std::u16string& directory, const std::u16string& file);

// The same with another opener program (an absolute path), for tests.
bool shellOpenWith(const std::string& program, const std::string& file, const std::string& directory);

// The single argument handed to the opener for (file, directory): the address unchanged,
// or the absolute path of an existing file or folder. Empty when the request is refused:
// empty file, an address with another scheme, a control character, a missing path.
std::string shellOpenTarget(const std::string& file, const std::string& directory);

} // namespace Utils
