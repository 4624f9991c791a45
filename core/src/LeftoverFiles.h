#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Files {

class HeldFolder;

// What a save killed halfway leaves behind in the save folders: hidden part files of copies
// that never took their name. They are removed, and each removal logged, once nothing holds
// them (HeldFolder::removeStaleParts); a save running elsewhere keeps its own. A name alone
// proves nothing: part files are looked for only in folders the program made for its own
// files, never elsewhere in a folder the user named.
class LeftoverFiles {
public:
    // The dead part files in one held folder, which the caller knows to be one the program
    // writes part files into; how many were removed.
    static std::size_t removeStaleParts(const HeldFolder& folder);
    // The same in each folder directly below a directory the user named whose name is one
    // the program gives its own folders there (isOwnFolder), never through a link; the
    // directory itself and every other folder in it are left alone. A missing directory
    // holds nothing.
    static std::size_t removeStalePartsInOwnFolders(const std::string& directory,
                                                    const std::function<bool(const std::string&)>& isOwnFolder);
    // The same in each folder directly in a held folder whose name is one the program gives
    // its own folders there (isOwnFolder), and in every folder below those, however deep;
    // never through a link, and the held folder itself is left alone. A folder that cannot
    // be opened (gone, or no descriptor left) is passed over with what lies below it.
    static std::size_t removeStalePartsInOwnTrees(const HeldFolder& folder,
                                                  const std::function<bool(const std::string&)>& isOwnFolder);
};

} // namespace Files
