#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Files {

class HeldFolder;

// What a run killed halfway leaves behind in the folders it writes into: hidden part files
// of copies that never took their name. A name proves nothing (a card may hold files of any
// name, and a scan writes them whole under their own names): a part is removed only where
// the record the run kept of its parts proves it the run's own (PartRecord), once that run
// is gone, and each removal is logged. A run still writing keeps its own.
class LeftoverFiles {
public:
    // The parts proven left by runs that kept their records in this held folder, in it and
    // below it; how many were removed.
    static std::size_t removeStaleParts(const HeldFolder& folder);
    // The same for each folder directly below a directory the user named whose name is one
    // the program gives its own folders there (isOwnFolder), never through a link; the
    // directory itself and every other folder in it are left alone. A missing directory
    // holds nothing.
    static std::size_t removeStalePartsInOwnFolders(const std::string& directory,
                                                    const std::function<bool(const std::string&)>& isOwnFolder);
};

} // namespace Files
