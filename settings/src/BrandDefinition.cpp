/*
 * Builds a brand from one settings value. The constructor takes the names from the value's name,
 * compiles the value's text into expressions and runs them over the short names of the
 * application's file types. The expressions are local to the constructor, so a finished brand
 * holds just its two names and its list.
 */
#include "settings/src/BrandDefinition.h"

#include "core/src/LogEntry.h"
#include "core/src/Regex.h"
#include "core/src/RegexMatch.h"
#include "core/src/TextUtils.h"
#include "settings/src/Value.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* kLogTag = "BrandDefinition";

// strtol sets end to the first character it did not use: "12" is used up, "3D" stops at "D" and
// fails. For an empty text end stays at begin, which passes.
bool readsWholeAsNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtol(begin, &end, 10);
    return end == begin + text.size();
}

} // namespace

std::string BrandDefinition::makeDisplayName(const std::string& key)
{
    // "07 Alpha Beta" gives "Alpha Beta"; "3D Alpha" stays whole.
    const std::size_t blank = key.find(' ');
    if (blank == std::string::npos || !readsWholeAsNumber(key.substr(0, blank)))
        return key;
    return Utils::trim(std::string_view(key).substr(blank + 1), Utils::kBlankAndTab);
}

// m_displayName is computed from m_key, so m_key must stay declared first in the class.
BrandDefinition::BrandDefinition(const OEM::Value& value,
                                 const std::vector<FileInf::FileTypeId>& applicationFileTypes)
    : m_key(value.getName()), m_displayName(makeDisplayName(m_key))
{
    const Utils::Variant& data = value.getData();
    const std::string patternText = data.getType() == Utils::vtString ? data.getString() : std::string();

    std::vector<std::string> pieces;
    Utils::split(patternText, ";,", Utils::kBlankAndTab, pieces);
    std::vector<Utils::Regex> patterns;
    for (const std::string& piece : pieces) {
        Utils::Regex regex(piece, false);
        if (!regex.isCompiled()) {
            KV_LOG(kLogTag, Log::kError)
                << m_key << " file type pattern '" << piece << "' is not a valid regular expression";
            continue;
        }
        patterns.push_back(std::move(regex));
    }

    Utils::RegexMatch match;
    for (const FileInf::FileTypeId type : applicationFileTypes) {
        // A type listed twice by the application is taken once.
        if (std::find(m_fileTypes.begin(), m_fileTypes.end(), type) != m_fileTypes.end())
            continue;
        const std::string_view shortName = FileInf::getFileTypeName(type);
        for (const Utils::Regex& regex : patterns) {
            if (match.run(regex, shortName)) {
                m_fileTypes.push_back(type);
                break;
            }
        }
    }
}
