#pragma once

#include <string>

// The names of scratch files: "KV" and 16 upper-case hexadecimal digits. The work folders
// make files by this rule and clean up only files that match it; the records of finds
// vouch only for names that match it.
class ScratchFileName {
public:
    // Whether a file name is one of a scratch file.
    static bool matches(const std::string& name);
};
