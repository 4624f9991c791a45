/*
 * Clears the part files of ended runs, either for one held folder or for chosen folders directly
 * below a directory. PartRecord decides what is removed; the code here finds the folders and adds
 * up the counts.
 */
#include "core/src/LeftoverFiles.h"

#include "core/src/HeldFolder.h"
#include "core/src/PartRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace Files {

namespace {

// The names of the folders directly in the held folder (links are not folders here).
std::vector<std::string> subfolderNames(const HeldFolder& folder)
{
    std::vector<std::string> names;
    // closedir also closes the descriptor the listing was given, so it gets a duplicate and the
    // held folder stays open.
    const int listing = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        // A failed fdopendir does not take over the duplicate, so it is closed here.
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    // The copy of the descriptor shares its position with the held one: from the start.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folder.descriptor(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

std::size_t LeftoverFiles::removeStaleParts(const HeldFolder& folder)
{
    return PartRecord::removeLeftParts(folder).size();
}

std::size_t LeftoverFiles::removeStalePartsInOwnFolders(const std::string& directory,
                                                        const std::function<bool(const std::string&)>& isOwnFolder)
{
    HeldFolder top;
    if (directory.empty() || top.open(directory, false) != 0)
        return 0;
    std::size_t removed = 0;
    for (const std::string& name : subfolderNames(top)) {
        HeldFolder folder;
        // The name is tested first, so a folder the caller does not claim is never opened. One
        // that cannot be opened is skipped and the rest still run.
        if (isOwnFolder(name) && top.openSubfolder(name, false, folder) == 0)
            removed += removeStaleParts(folder);
    }
    return removed;
}

} // namespace Files
