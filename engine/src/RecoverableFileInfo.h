#pragma once

#include "recognition/src/FindVerdict.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace KV {

// What the engine tells about one found file. A content find knows its file type and
// size; a file-system find knows its name, directory path, deleted flag, the file system
// it lives in, its volume's first device sector and its recorded size (its file type is 0).
// Both kinds tell where their first byte lies on the device and how many of their bytes
// the engine can copy.
class RecoverableFileInfo {
public:
    // A content find: deleted, no name, no path, no file system.
    RecoverableFileInfo(std::uint32_t fileType, std::uint64_t size);
    // A file-system find. fileSystemName is a static text ("FAT32" ...). name and path are
    // sanitised names from the medium: no "/", "\\", control characters, "." or "..", at
    // most 255 bytes each. path holds the parent directories from the volume root down,
    // each followed by "/"; empty for a file of the root directory. volumeStart is the
    // volume's first device sector (512 bytes): files of different volumes with the same
    // path differ there.
    RecoverableFileInfo(const char* fileSystemName, std::uint64_t size, std::string name, std::string path,
                        bool deleted, std::uint64_t volumeStart = 0);

    bool isFoundByContent() const { return m_foundByContent; }
    const std::string& getName() const { return m_name; }
    const char* getFileSystemName() const { return m_fileSystemName; }
    const std::string& getPath() const { return m_path; }
    bool isDeleted() const { return m_deleted; }
    std::uint64_t getSize() const { return m_size; }
    std::uint32_t getFileType() const { return m_fileType; }
    std::uint64_t getVolumeStart() const { return m_volumeStart; }

    // Set by the engine before the listener is asked. The device byte of the file's first
    // byte (a content find's start; a file-system find's first data run), counted like
    // the extents the writer copies. The bytes the engine will copy: the size, or less for
    // a file-system find whose data runs cover less than its recorded size; such a file is
    // written as far as it goes and then comes back through onFileRecoveryCanceled.
    void setDeviceOffset(std::uint64_t offset) { m_deviceOffset = offset; }
    std::uint64_t getDeviceOffset() const { return m_deviceOffset; }
    void setRecoverableSize(std::uint64_t bytes) { m_recoverableSize = bytes; }
    std::uint64_t getRecoverableSize() const { return m_recoverableSize; }
    bool isComplete() const { return m_recoverableSize >= m_size; }

    // What is known of the bytes the engine copies: whole, in doubt (contradicted, with
    // where and why, or not verified: the layout that places them is not confirmed by the
    // volume's own directories, the cluster chain loops, the clusters belong to another
    // file, the recorded size is more than the medium holds), or pending: its check runs
    // once its bytes are copied, and the verdict is in by the time the listener hears that
    // the file is recovered. A file in doubt is never reported as recovered whole.
    void setVerdict(const FileInf::FindVerdict& verdict) { m_verdict = verdict; }
    // A verdict that cuts the file short: its size (and what the engine copied) becomes
    // length, when that is less.
    void cutTo(std::uint64_t length)
    {
        m_size = std::min(m_size, length);
        m_recoverableSize = std::min(m_recoverableSize, length);
    }
    const FileInf::FindVerdict& getVerdict() const { return m_verdict; }

private:
    bool m_foundByContent;
    std::string m_name;
    const char* m_fileSystemName;
    std::string m_path;
    bool m_deleted;
    std::uint64_t m_size;
    std::uint32_t m_fileType;
    std::uint64_t m_volumeStart = 0;
    std::uint64_t m_deviceOffset = 0;
    std::uint64_t m_recoverableSize;
    FileInf::FindVerdict m_verdict;
};

} // namespace KV
