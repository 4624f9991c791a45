#pragma once

#include "settings/src/ConfigurationGroup.h"

#include <memory>
#include <string>

namespace Configuration {

// The XML form of a settings tree, shared by both file-backed stores: root element
// "Config"; below it one element per group and typed value, named after it, with the
// attribute "Type" ("Group", "Integer", "String" or "Float") and, for values, "Value".
// A group's child groups come before its values; vtNone values are not written.
class SettingsFile {
public:
    struct Format {
        // Child groups and values in byte order of their names, values first (the order
        // a registry key enumerates in), instead of document order.
        bool sortedNames = false;
        // Floats as the shortest text that reads back to the same 32-bit float, read
        // straight to float; otherwise six significant digits, read as a double.
        bool exactFloats = false;
    };

    // The tree in the file at path. Null when the file does not exist; when it exists
    // but does not load (unreadable, not XML, too large or deep, no root element, an
    // element without "Type", a value without "Value", an unknown "Type"), the file is
    // kept aside (moveAside), a warning is logged, and the answer is null too.
    static std::unique_ptr<Group> load(const std::string& path, Format format);

    // Replaces the file at path with the tree as a whole (temporary file, sync, rename).
    // False, with the old file unchanged, when a name in the tree is no XML name or any
    // write fails. With replaceExisting false the file is made only when the path is free.
    static bool save(const std::string& path, const Group& tree, Format format, bool replaceExisting = true);

    // Renames the file to "<path>.bad-<UTC time>" (with "-<n>" added when that name is
    // taken); never replaces anything. The new path, or empty when it could not be moved.
    static std::string moveAside(const std::string& path);

    // Whether the name can be used as an XML element name.
    static bool isXmlName(const std::string& name);
};

} // namespace Configuration
