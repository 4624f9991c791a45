#pragma once

#include <string>
#include <string_view>

// Which mounted volume holds a path.
namespace Utils {

// The mount point of the volume holding the path ("/", "/home", "/media/user/CARD"; no
// trailing "/" except for the root). The path is resolved first (symbolic links, "..");
// a path that does not exist yet is answered for its nearest existing parent folder.
// Empty when the system cannot tell.
std::string getVolumePath(const std::string& path);
std::u16string getVolumePath(const std::u16string& path);

// Whether two paths (or their nearest existing parent folders) lie on the same mounted
// file system, by device number; false when either cannot be examined.
bool isSameVolume(const std::string& first, const std::string& second);

// The longest mount point in a /proc/self/mountinfo text that holds the resolved absolute
// path (octal escapes such as "\040" for a blank decoded); empty when none does.
std::string findMountPoint(std::string_view mountInfo, const std::string& resolvedPath);

} // namespace Utils
