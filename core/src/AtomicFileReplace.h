#pragma once

#include "core/src/File.h"

#include <memory>
#include <string>

namespace Files {

// Replaces the content of a file as a whole, so that a crash, a kill or a full disk never
// leaves a torn file: the new content goes into a temporary file in the same folder
// ("<name>.tmp-<pid>-<random>", created exclusively with mode 0600), which is synced and
// then renamed over the target; the folder is synced after the rename. Until commit
// succeeds the old file stays as it was. The temporary file is locked while it lives
// (PartFileLock); one that a killed process left behind (unlocked, and no process here
// has its id) is removed by the next begin on the same path.
//
// One object is used by one thread at a time.
class AtomicFileReplace {
public:
    explicit AtomicFileReplace(std::string path);
    // Removes the temporary file unless commit succeeded.
    ~AtomicFileReplace();

    AtomicFileReplace(const AtomicFileReplace&) = delete;
    AtomicFileReplace& operator=(const AtomicFileReplace&) = delete;

    // Creates the temporary file. False (the errno in getLastError) when it cannot be made.
    bool begin();
    // The open temporary file; valid between a successful begin and commit.
    File& file() { return *m_file; }
    // Syncs and closes the temporary file, renames it over the target and syncs the
    // folder. False when any step fails; the temporary file is then removed and the
    // target keeps its old content (a failed folder sync after the rename also answers
    // false, although the new content is in place).
    // With replaceExisting false the rename fails (EEXIST) when the target exists, which
    // then stays untouched: the file is made only when nothing had its name.
    bool commit(bool replaceExisting = true);
    int getLastError() const { return m_lastError; }

    // The prefix every temporary file of the path starts with ("<name>.tmp-").
    static std::string tempPrefix(const std::string& path);

private:
    void removeStaleTempFiles() const;
    void discard();
    bool fail(int error);

    std::string m_path;
    std::string m_tempPath;
    std::unique_ptr<File> m_file;
    int m_lastError = 0;
};

// Syncs a folder, so that a rename or a new entry in it survives a crash.
bool syncFolder(const std::string& folder);

} // namespace Files
