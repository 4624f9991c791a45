#include "scratch/src/ScratchFileRules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

bool ScratchFileRules::isScratchFileName(const std::string& name)
{
    if (name.size() != 18 || name.compare(0, 2, "KV") != 0)
        return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

int ScratchFileRules::markKeptForUser(int folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    // Only the write bits go: FAT and exFAT keep one read-only flag and silently pass over
    // any other change of mode, and some file systems (NTFS through ntfs-3g) pass over every
    // change. The mark counts only once the file is seen without them.
    if (::fchmodat(folder, name.c_str(), info.st_mode & 0555, 0) != 0)
        return errno;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return isRemovableLeftover(info) ? EPERM : 0;
}

bool ScratchFileRules::isRemovableLeftover(const struct stat& info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0;
}
