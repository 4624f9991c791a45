#pragma once

#include "core/src/DirectorySearch.h"
#include "core/src/Time.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Utils {

// Lists the entries of a folder in the order the file system delivers them, "." and ".."
// included (callers skip what they do not want). The listing has ended when getName() is
// empty; an empty path or a folder that cannot be opened lists nothing.
//
//   for (Utils::DirectoryIterator it(folder); !it.getName().empty(); it.next())
//       use(it.entryPath(), it.isDirectory());
//
// Entries are described without following symbolic links: a link is neither a directory
// nor followed; isReparsePoint tells it apart.
class DirectoryIterator {
public:
    explicit DirectoryIterator(const std::string& directoryPath);
    explicit DirectoryIterator(const std::u16string& directoryPath);
    ~DirectoryIterator();

    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // Starts a new listing of the folder and loads its first entry.
    void open(const std::string& directoryPath);
    // Moves to the next entry; does nothing once the listing has ended.
    void next();

    // The folder path, ending in "/" unless empty.
    const std::string& getDirectoryPath() const { return m_directoryPath; }
    // The current entry's name (UTF-8 as stored by the file system); empty at the end.
    const std::string& getName() const { return m_name; }
    // Folder path followed by the entry name; empty at the end.
    std::string entryPath() const;

    std::uint64_t getSize() const { return m_size; }
    Time getModificationTime() const { return m_modificationTime; }
    Time getCreationTime() const { return m_creationTime; }
    Time getAccessTime() const { return m_accessTime; }
    bool isDirectory() const { return m_isDirectory; }
    bool isFile() const { return m_isFile; }
    // A symbolic link.
    bool isReparsePoint() const { return m_isReparsePoint; }

private:
    void clearEntry();
    void loadEntry();

    std::unique_ptr<DirectorySearch> m_search;
    std::string m_directoryPath;
    std::string m_name;
    std::uint64_t m_size = 0;
    Time m_modificationTime = 0;
    Time m_creationTime = 0;
    Time m_accessTime = 0;
    bool m_isDirectory = false;
    bool m_isFile = false;
    bool m_isReparsePoint = false;
};

} // namespace Utils
