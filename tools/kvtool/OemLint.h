#pragma once

#include <string>
#include <vector>

namespace OEM {
class Group;
} // namespace OEM

namespace KvTool {

// The checks of `kvtool oem lint`, which the build runs over the default branding file:
// every entry the program reads without asking first exists with its type (the
// required-path table), no name holds "/" (it could not be looked up by path), brand and
// device-icon patterns compile, no brand has an empty pattern piece (it would select
// every file type) and each brand selects a type, font groups hold all five values, and
// every image blob below "UI" starts with a PNG, JPEG, GIF or XPM signature.
class OemLint {
public:
    struct Required {
        std::string path;
        std::string type;  // group, font, image or a manifest type word
    };

    // The table: one "PATH TYPE" a line, '#' starts a comment.
    static bool loadRequired(const std::string& tablePath, std::vector<Required>& table, std::string& error);

    // Every problem found, each naming the entry; empty when the tree passes.
    static std::vector<std::string> check(const OEM::Group& root, const std::vector<Required>& table);
};

} // namespace KvTool
