#pragma once

#include <memory>
#include <string>

namespace OEM {
class Group;
} // namespace OEM

namespace KvTool {

// The plain-text form of a branding tree that `kvtool oem pack` reads and `kvtool oem
// dump` writes. One entry a line, nested by indentation (spaces), '#' starts a comment:
//
//   TYPE NAME [|ANNOTATION] [VALUE...]
//
//   root   NAME [|ANNOTATION]           the root's own name (first entry only; optional)
//   group  NAME                         entries indented below it are its children
//   bool   NAME true|false
//   int    NAME N                       32-bit, decimal or 0x hex (colours: 0x00BBGGRR)
//   int64  NAME N
//   float  NAME X                       decimal, or bits:0xHEX for an exact bit pattern
//   double NAME X
//   string NAME TEXT
//   list   NAME SELECTED ITEM...        SELECTED -1 for none
//   blob   NAME FILE                    a file relative to the manifest's folder
//
// A token is a run of characters without blanks, or a "quoted text" with the escapes
// \" \\ \n \r \t and \xHH. The annotation is a token right after a '|'.
class OemManifest {
public:
    // The tree the manifest describes; null with a message naming the line on the first
    // error.
    static std::unique_ptr<OEM::Group> load(const std::string& manifestPath, std::string& error);

    // Writes a manifest of the tree into `folder` (created when missing) under
    // `manifestName`, each blob as a file below folder/blobs/ named after its group path
    // and value name (characters other than letters, digits and "._+-" escaped as %HH).
    static bool save(const OEM::Group& root, const std::string& folder, const std::string& manifestName,
                     std::string& error);

    // The manifest text with every blob shown as its size and SHA-256 instead of a file.
    static std::string describe(const OEM::Group& root);
};

} // namespace KvTool
