#pragma once

#include "core/src/Time.h"

#include <cstdint>
#include <dirent.h>
#include <string>

namespace Utils {

// The system side of a directory listing: an open directory stream and the record of its
// current entry. Used by DirectoryIterator; one thread at a time.
class DirectorySearch {
public:
    struct Entry {
        std::string name; // empty: no entry
        std::uint64_t size = 0;
        Time modificationTime = 0;
        Time creationTime = 0; // 0 where the file system does not record it
        Time accessTime = 0;
        bool isDirectory = false;
        bool isSymbolicLink = false;
    };

    explicit DirectorySearch(std::string directoryPath);
    ~DirectorySearch();

    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    // (Re)opens the listing and loads its first entry; an empty path or a folder that
    // cannot be opened gives no entry.
    void start();
    // Loads the next entry; at the end (or on a read error) the entry is cleared and the
    // directory closed.
    void next();
    void close();
    bool isOpen() const { return m_dir != nullptr; }
    const Entry& current() const { return m_entry; }

private:
    void load(const dirent* record);

    std::string m_path;
    DIR* m_dir = nullptr;
    Entry m_entry;
};

} // namespace Utils
