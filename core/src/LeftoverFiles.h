#pragma once

#include <cstddef>
#include <string>

namespace Files {

class HeldFolder;

// What a save killed halfway leaves behind in the save folders: hidden part files of copies
// that never took their name. They are removed, and each removal logged, once the process
// that made them is gone; a save running elsewhere keeps its own.
class LeftoverFiles {
public:
    // The part files of gone processes in one held folder; how many were removed.
    static std::size_t removeStaleParts(const HeldFolder& folder);
    // The same in a save directory and in each of its folders (the dated save folders),
    // never through a link; a missing directory holds nothing.
    static std::size_t removeStalePartsBelow(const std::string& directory);
};

} // namespace Files
