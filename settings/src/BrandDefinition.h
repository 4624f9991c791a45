#pragma once

#include "recognition/src/FileTypes.h"

#include <string>
#include <vector>

namespace OEM {
class Value;
} // namespace OEM

// One camera brand, built from one value of the branding group "Settings/Brands": the
// value's name is the key, the display name is the key without a leading number and
// blank, and the value's text lists case-insensitive regular expressions (separated by
// ";" or ",") over file-type short names. The brand's file types are those of the
// application's list whose short name one of the expressions finds, in that list's order.
class BrandDefinition {
public:
    BrandDefinition(const OEM::Value& value, const std::vector<FileInf::FileTypeId>& applicationFileTypes);

    const std::string& getKey() const { return m_key; }
    const std::string& getDisplayName() const { return m_displayName; }
    const std::vector<FileInf::FileTypeId>& getFileTypes() const { return m_fileTypes; }

    // The display name of a key: when the text before the first blank reads whole as a
    // decimal number (as strtol reads it; an empty text counts), the rest after the blank
    // trimmed of blanks and tabs; otherwise the key unchanged.
    static std::string makeDisplayName(const std::string& key);

private:
    std::string m_key;
    std::string m_displayName;
    std::vector<FileInf::FileTypeId> m_fileTypes;
};
