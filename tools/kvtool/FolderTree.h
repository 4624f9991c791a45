#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace KvTool {

// The folders and file names of a file-system scan's output, kept under one root folder
// and never outside it: every folder is made with mkdirat and opened with openat under the
// descriptor of its parent (O_DIRECTORY|O_NOFOLLOW), one name at a time, so neither a name
// nor a link planted in the output can lead elsewhere. A folder or file name already taken
// (on disk, or earlier in this run) gets " (2)", " (3)"... before its extension. The folders
// of the last path opened stay open, so that the next path opens only the names in which it
// differs: files come in disk order, mostly in the folder of the file before or close by, and
// a folder nested thousands deep costs one openat, not thousands.
class FolderTree {
public:
    // Names are cut to this many bytes (on a UTF-8 boundary), leaving room for the
    // ".partial" an incomplete file's name gets and for a number.
    static constexpr std::size_t kMaxNameBytes = 240;
    static constexpr int kMaxAttempts = 10000;

    // rootFd: an open descriptor of the output folder (not owned).
    explicit FolderTree(int rootFd) : m_rootFd(rootFd) {}
    ~FolderTree();
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // A single safe name: "/", "\\" and control characters become "_", "", "." and ".."
    // become "_", cut to kMaxNameBytes.
    static std::string safeName(const std::string& name);

    // Opens the folder of these names below the root, making each one as needed; a
    // descriptor the caller closes, or -1 with errno set. The same names lead to the same
    // folder for the whole run. relative receives the folder's path below the root.
    int openFolder(const std::vector<std::string>& names, std::string& relative);

    // A name for a new file in the folder (its path below the root), NAME, such that the
    // names the file may end under are neither there nor handed out before: NAME.partial
    // always, and NAME too when the file is to be complete. In a folder this run made, only
    // this run's names can be there: they are looked up here instead of on disk.
    std::string reserveFileName(int folderFd, const std::string& relative, const std::string& name,
                                bool complete = true);

    // Tells that a file now lies at this path below the root (a reserved name, or the
    // reserved name with ".partial").
    void notePlaced(const std::string& relativePath);

private:
    // One open folder of the last path: its safe name, logical path, path on disk (both
    // below the root, ending in "/") and descriptor.
    struct OpenFolder {
        std::string name;
        std::string logical;
        std::string relative;
        int fd;
    };

    // What this run holds of a name in one folder: the name itself handed out (to a
    // folder, or to a file that is to be complete), the name with ".partial" handed out
    // (to every file), a file placed under the name.
    enum NameUse : std::uint8_t { kNameTaken = 1, kPartialTaken = 2, kNamePlaced = 4 };
    // The names of one folder this run handed out or placed.
    using FolderNames = std::unordered_map<std::string, std::uint8_t>;

    static std::string numbered(const std::string& name, int number);
    // Whether this run handed out or placed the name in the folder (its path below the
    // root): with placed, also a file placed there counts.
    static bool isHeld(const FolderNames& names, const std::string& name, bool placed);
    // Closes the open folders from this depth on.
    void closeFrom(std::size_t depth);
    // Opens (making it as needed) the folder of this safe name in the last open folder.
    bool openNext(const std::string& name);

    int m_rootFd;
    std::vector<OpenFolder> m_open;
    // Logical folder path (names joined with "/") -> the name used on disk for its last part.
    std::map<std::string, std::string> m_folders;
    // Path below the root of a folder ("" for the root, else ending in "/") -> the names
    // this run handed out or placed there.
    std::unordered_map<std::string, FolderNames> m_names;
    // Paths below the root (ending in "/") of the folders this run made itself.
    std::set<std::string> m_made;
};

} // namespace KvTool
