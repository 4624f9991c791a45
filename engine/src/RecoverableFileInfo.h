#pragma once

#include <cstdint>
#include <string>

namespace KV {

// What the engine tells about one found file. A content find knows its file type and
// size; a file-system find knows its name, directory path, deleted flag, the file system
// it lives in and its recorded size (its file type is 0).
class RecoverableFileInfo {
public:
    // A content find: deleted, no name, no path, no file system.
    RecoverableFileInfo(std::uint32_t fileType, std::uint64_t size);
    // A file-system find. fileSystemName is a static text ("FAT32" ...). path holds the
    // parent directories from the volume root down, each followed by "/".
    RecoverableFileInfo(const char* fileSystemName, std::uint64_t size, std::string name, std::string path,
                        bool deleted);

    bool isFoundByContent() const { return m_foundByContent; }
    const std::string& getName() const { return m_name; }
    const char* getFileSystemName() const { return m_fileSystemName; }
    const std::string& getPath() const { return m_path; }
    bool isDeleted() const { return m_deleted; }
    std::uint64_t getSize() const { return m_size; }
    std::uint32_t getFileType() const { return m_fileType; }

private:
    bool m_foundByContent;
    std::string m_name;
    const char* m_fileSystemName;
    std::string m_path;
    bool m_deleted;
    std::uint64_t m_size;
    std::uint32_t m_fileType;
};

} // namespace KV
