#pragma once

#include <string>

// An advisory lock (flock) on a scratch folder, shared by every running program that
// keeps scratch files in it. A program that ends deletes the scratch files of others, left
// behind by a program that stopped without cleaning up, only while it holds the folder
// alone; otherwise it deletes its own files and leaves the folder in place.
class ScratchFolderLock {
public:
    ScratchFolderLock() = default;
    ~ScratchFolderLock();
    ScratchFolderLock(const ScratchFolderLock&) = delete;
    ScratchFolderLock& operator=(const ScratchFolderLock&) = delete;

    // Opens the folder (never through a link) and takes the shared lock, waiting while a
    // program that holds it alone cleans it up. False when the folder cannot be opened or
    // locked.
    bool holdShared(const std::string& folder);
    // Turns the held lock into an exclusive one if no other program holds the folder. False
    // otherwise, and then the lock may be gone (the system drops the shared lock before it
    // tries for the exclusive one): call it only when done with the folder.
    bool tryHoldAlone();
    // Whether the folder at path is still the one held (not removed and made again).
    bool holds(const std::string& path) const;
    void release();

private:
    int m_descriptor = -1;
    bool m_alone = false;
};
