#pragma once

#include <cstdint>
#include <string>

namespace Translation {

// The header of one language file: which language (and country) it holds, display names
// and the translation it falls back to.
struct TranslationInfo {
    // isoLanguageID, or isoLanguageID "/" isoCountryID when the country is not empty.
    std::string id;
    // ISO 639 and ISO 3166 codes, lower case; the country is empty for a whole language.
    std::string isoLanguageID;
    std::string isoCountryID;
    std::string englishLanguageName;
    std::string englishCountryName;
    std::string localLanguageName;
    std::string localCountryName;
    // Language ID of the parent translation, lower case; empty for none.
    std::string parentID;
    // Kept from the file and written back; not used on Linux.
    std::int32_t windowsLocaleID = 0;
};

} // namespace Translation
