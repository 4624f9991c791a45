#pragma once

#include <sys/stat.h>

#include <string>

// The rules every user of a scratch folder shares: the names of scratch files ("KV" and 16
// upper-case hexadecimal digits), which the work folders make and the clean-ups alone take,
// and the mark of a scratch file kept for the user, which no clean-up removes. The records
// of finds vouch only for names that follow the rule.
class ScratchFileRules {
public:
    // Whether a file name is one of a scratch file.
    static bool isScratchFileName(const std::string& name);
    // A scratch file a run has promised the user to keep, but could not move out of its
    // scratch folder, is made read-only (which needs no room on a full disk): no clean-up
    // ever removes it. Marks the file name of the open folder: 0 once it is seen
    // read-only, else the errno (EPERM: the file system kept the write bits).
    static int markKeptForUser(int folder, const std::string& name);
    // Whether a scratch file (by its lstat) is a leftover a clean-up may remove: a regular
    // file not kept for the user.
    static bool isRemovableLeftover(const struct stat& info);
};
