#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file the save produced or tried to produce, in save order.
struct SavedFile {
    std::string path;        // where the save put it (its real path)
    std::uint64_t size = 0;  // bytes
    bool saveCompleted = false;
};

// The saved files of the last run, as the burn controller needs them.
class SavedFileSource {
public:
    virtual ~SavedFileSource() = default;
    virtual std::vector<SavedFile> getSavedFiles() const = 0;
};
