#pragma once

#include "FolderTree.h"
#include "ScanListenerBase.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace Files {
class HeldFolder;
class PartRecord;
}

namespace KV {
class RecoverableFileInfo;
}

namespace KvTool {

class TreeFileWriter;

// The listener of kvtool's file-system scan: writes each found file into the output folder
// as vol-<first sector>-<kind>/<path>/<name> (see FolderTree and TreeFileWriter), writes one
// manifest line per file, counts what was saved and what was kept as NAME.partial, and prints progress at most twice a
// second. Answers false (which cancels the scan) once interrupted, or when files cannot be
// created in the output folder at all; a full disk fails only the file that does not fit.
//
// Manifest columns, tab-separated: volume, path, name, size, deleted (0/1), outcome
// (saved, partial, failed, not-saved), SHA-256 of what was written (empty when nothing was
// kept), and the file's path below the output folder.
class FileSystemScanListener : public ScanListenerBase {
public:
    // rootFd: the output folder (not owned), found at rootPath; manifest: open stream for
    // the manifest lines.
    FileSystemScanListener(int rootFd, std::string rootPath, std::ostream& manifest, std::ostream& progressOut,
                           const std::atomic<bool>& interrupted);

    bool onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer) override;
    void onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer) override;
    void onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer) override;

    std::uint64_t getSavedFiles() const { return m_savedFiles; }
    std::uint64_t getSavedDeletedFiles() const { return m_savedDeleted; }
    std::uint64_t getSavedBytes() const { return m_savedBytes; }
    std::uint64_t getPartialFiles() const { return m_partialFiles; }
    // What was written, whole or kept as NAME.partial.
    std::uint64_t getWrittenFiles() const { return m_savedFiles + m_partialFiles; }
    std::uint64_t getWrittenDeletedFiles() const { return m_savedDeleted + m_partialDeleted; }
    std::uint64_t getWrittenBytes() const { return m_savedBytes + m_partialBytes; }
    std::uint64_t getFailedFiles() const { return m_failedFiles; }
    // Records from now on the device byte and SHA-256 of each file saved whole.
    void keepSavedFiles() { m_keepSaved = true; }
    // Notes every part file in the record, kept in the output folder (before the scan).
    void recordPartsIn(std::shared_ptr<Files::PartRecord> record) { m_record = std::move(record); }
    // Device byte of the first byte of each file saved whole since keepSavedFiles -> its
    // SHA-256 digests; the listener's record is left empty.
    std::multimap<std::uint64_t, std::string> takeSavedByOffset() { return std::move(m_savedByOffset); }

private:
    // Holds the folder of the file (made as needed) in m_lastFolder: 0, or the errno.
    int holdFolderOf(const KV::RecoverableFileInfo& info);
    void finished(KV::RecoverableFile* file, TreeFileWriter* writer, bool completed);
    // A file written as NAME.partial.
    void countPartial(const KV::RecoverableFileInfo& info, const TreeFileWriter& output);
    void printProgress(std::uint64_t currentRate) override;

    FolderTree m_tree;
    std::string m_rootPath;
    std::ostream& m_manifest;
    // The manifest lists the files in the order they were offered, whenever each one's
    // verdict came: each writer's place in that order, and the lines that wait for the ones
    // before them.
    std::map<const KV::FileWriter*, std::uint64_t> m_rowOf;
    std::map<std::uint64_t, std::string> m_waitingRows;
    std::uint64_t m_nextOffer = 0;
    std::uint64_t m_nextRow = 0;
    // The mode of the files saved: that of a new file of the user, read at the run's first
    // file (the umask is read once).
    std::optional<mode_t> m_savedMode;
    // The folder the last file went in, held for the files after it in the same folder:
    // its volume folder and path as the engine gave them, and its path below the root.
    std::string m_lastVolume;
    std::string m_lastPath;
    std::string m_lastRelative;
    std::shared_ptr<const Files::HeldFolder> m_lastFolder;
    std::shared_ptr<Files::PartRecord> m_record;
    std::uint64_t m_savedFiles = 0;
    std::uint64_t m_savedDeleted = 0;
    std::uint64_t m_savedBytes = 0;
    std::uint64_t m_partialFiles = 0;
    std::uint64_t m_partialDeleted = 0;
    std::uint64_t m_partialBytes = 0;
    std::uint64_t m_failedFiles = 0;
    bool m_keepSaved = false;
    std::multimap<std::uint64_t, std::string> m_savedByOffset;
};

} // namespace KvTool
