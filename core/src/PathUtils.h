#pragma once

#include <cstdint>
#include <string>

// Path string surgery and the file-name test. Paths are UTF-8 text (or UTF-16 in the wide
// forms) and "/" is their only separator: "\" is an ordinary file-name character on Linux.
// Only paths taken from the branding file or the settings, which may have been written with
// "\" separators, go through normalizeConfiguredPath.
namespace Utils {

// Every run of "/" becomes one "/" (a leading "//" included). Nothing else changes.
void normalizePath(std::string& path);
void normalizePath(std::u16string& path);

// For paths read from the branding file or the settings: every "\" becomes "/", then as
// normalizePath.
void normalizeConfiguredPath(std::string& path);
void normalizeConfiguredPath(std::u16string& path);

// The text after the last "/"; the whole path when it has none.
std::string getFileName(const std::string& path);
std::u16string getFileName(const std::u16string& path);

// The text before the last "/"; empty when it has none (so "/a" gives "", and joining the
// result, "/" and the file name gives the path back).
std::string getDirectory(const std::string& path);
std::u16string getDirectory(const std::u16string& path);
// The same as getDirectory, under the name the device and settings code use.
std::string getDirectoryPart(const std::string& path);

// The file name without the text from its last "." on; the whole file name without ".".
std::string getBaseName(const std::string& path);
std::u16string getBaseName(const std::u16string& path);

// The text after the last "." of the file name; empty when the file name has none. A "."
// in a folder name is not an extension ("/a.b/c" has none).
std::string getExtension(const std::string& path);
std::u16string getExtension(const std::u16string& path);

// Characters a name that the program gives a file may not hold: controls (C0, DEL, C1) and
// * , / : ; ? \ (the set other systems refuse, so that saved files copy anywhere).
bool isForbiddenFileNameCodePoint(std::uint32_t codePoint);

// Whether a name may be used as one file name inside a folder. Names come from users,
// file lists and scanned media, so every byte is checked: false for an empty name, a name
// starting with "." (also "." and ".."), more than 255 bytes of UTF-8, text that is not
// valid UTF-8 (valid UTF-16 in the wide form, whose length is counted in UTF-8 bytes), any
// control character (below 0x20, 0x7F, U+0080..U+009F) and any of * , / : ; ? \ .
// The characters < > " | are accepted.
bool isValidFileName(const std::string& name);
bool isValidFileName(const std::u16string& name);

} // namespace Utils
