#pragma once

#include "core/src/HeldFolder.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace KVApp {

// Keeps the found files that a run could not save where the user finds them and where no
// later run removes them. Each scratch file is moved, under the name it would have been
// saved under, into a new visible folder named for the unsaved files ("<save folder name>
// unsaved"): beside the save folder when that lies on the scratch file's volume, else
// beside the scratch folder. Files are only moved, never copied (a full disk is often why
// they were not saved), and a move never replaces anything: a name taken gets a number.
// A file that cannot be moved at all stays in the scratch folder, renamed there to the
// name it would have been saved under (never one a clean-up takes for its own: clean-ups
// take only files with a scratch file's name) and marked read-only where the file system
// keeps that.
//
// The scratch folder is reached through a descriptor held open, never by its path: a
// folder the user moved or renamed meanwhile (or the folder around it) still gives up its
// files, and those kept beside it go beside it where it is now.
class UnsavedFileKeeper {
public:
    struct Kept {
        // Where the file is now.
        std::string path;
        // Moved out of the scratch folder; false: it stays there.
        bool moved = false;
        // Why it could not be moved (an errno), when it was not.
        int error = 0;
        // When it was not moved: whether it no longer carries a scratch file's name, or is
        // seen read-only; either keeps every clean-up from removing it.
        bool marked = false;
    };

    // saveFolder: the run's save folder (it need not exist), or only the name the save
    // folder was given (the files then go beside the scratch folder). scratchFolder: the
    // folder of the run's scratch files, open (the keeper holds a duplicate), made at
    // scratchPath.
    UnsavedFileKeeper(const std::string& saveFolder, int scratchFolder, const std::string& scratchPath);
    UnsavedFileKeeper(const UnsavedFileKeeper&) = delete;
    UnsavedFileKeeper& operator=(const UnsavedFileKeeper&) = delete;

    // Keeps the scratch file scratchName of the scratch folder as name (one file name, as
    // the save would have used).
    Kept keep(const std::string& scratchName, const std::string& name);
    // Makes the names given durable, and removes a folder that was made but got no file.
    // The folders that hold kept files, in the order they were made.
    std::vector<std::string> finish();

    // The name of the folder for the unsaved files of a save folder of this name.
    static std::string folderNameFor(const std::string& saveFolderName);
    // The name a file kept in its scratch folder is given for its found name: never one a
    // clean-up takes for its own.
    static std::string stayNameFor(const std::string& name);

private:
    // A folder the files may go to, made on first use: beside the save folder (parent
    // given), or beside the scratch folder (parent empty).
    struct Target {
        std::string parent;
        Files::HeldFolder folder;
        std::string name;
        // The folder's path as shown to the user: its parent, "/", name.
        std::string shown;
        bool tried = false;
        int error = 0;
        std::size_t files = 0;
    };

    // Makes the target's folder once; 0, or the errno that rules it out.
    int prepare(Target& target);
    // Opens the folder the target's folder is made in; 0 or the errno. shown: its path as
    // the user knows it.
    int openParent(const Target& target, Files::HeldFolder& parent, std::string& shown) const;
    // The path of the scratch folder as the user knows it.
    std::string scratchShown() const;

    std::string m_folderName;
    std::string m_scratchPath;
    Files::HeldFolder m_scratch;
    int m_scratchError = 0;
    dev_t m_scratchDevice = 0;
    std::vector<Target> m_targets;
};

} // namespace KVApp
