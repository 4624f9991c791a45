#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KVApp {

// The folders that hold the finds a stopped run could not save, kept for the user: a
// folder "<save folder name> unsaved" (or "... unsaved (n)") that UnsavedFileKeeper made
// beside a scratch folder, and the scratch folder itself for the finds that could not be
// moved out of it (under their found names, never a scratch file's or a record's). Found
// again at every start while they hold files, so that the user is told each time where they
// are; saved into the user's save folder (KeptFindsSave), or let go, when the user says so.
//
// The files are the user's: only regular files of the user's own (never a link, never a
// subfolder) are moved or removed, a move never replaces anything, and a removal follows the
// user's answer.
class KeptFindsFolder {
public:
    struct Found {
        std::string path;
        // The kept files in it.
        std::size_t count = 0;
        // The scratch folder itself (its files kept under their found names).
        bool isScratchFolder = false;
    };
    // What a save (KeptFindsSave) or a let-go did.
    struct Outcome {
        // Files given to the save folder, or removed.
        std::size_t done = 0;
        // Files that stayed where they were, and the errno of the last of them.
        std::size_t left = 0;
        int error = 0;
        // The folder the files were given to (a save).
        std::string target;
    };

    // Whether a folder name is one of a kept folder, and the save folder name it is made of
    // (empty when it is none).
    static bool isKeptFolderName(const std::string& name);
    static std::string saveFolderNameOf(const std::string& name);
    // The kept folders beside the scratch folders below parent (parent itself holds the
    // scratch folder ".kvc.scratch"): those that hold kept files, each with their count,
    // in name order, the scratch folder last. None when parent cannot be read.
    static std::vector<Found> lookIn(const std::string& parent);
    // The kept files of a kept folder (or of a scratch folder), by name.
    static std::vector<std::string> filesIn(const std::string& folder);
    // Removes every kept file of the folder, then the folder once empty (not a scratch
    // folder, which its runs remove).
    static Outcome letGo(const std::string& folder);
};

} // namespace KVApp
