#pragma once

#include "settings/src/StringEntry.h"
#include "settings/src/TemplateHost.h"
#include "settings/src/TranslationInfo.h"
#include "settings/src/XMLNode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Translation {

class TranslationManager;

// One loaded language file: its header and its strings, each a parsed template under a
// string ID. A string this translation lacks is looked up along the chain of parents.
//
// Language file:
//   <Translation ISOLanguageID="de" ISOCountryID="at" EnglishLanguageName=".." EnglishCountryName=".."
//                LocalLanguageName=".." LocalCountryName=".." WindowsLocaleID="0x0c07" [ParentID="de"]>
//     <Strings><String ID="..." Value="template"/>...</Strings>
//   </Translation>
class Translation : public TemplateHost {
public:
    using StringMap = std::map<std::string, std::unique_ptr<StringEntry>>;

    explicit Translation(TranslationManager* manager);
    Translation(TranslationManager* manager, const TranslationInfo& info);
    ~Translation() override;
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;

    // Reads header and strings from the root element of a language document. All or
    // nothing: on failure the translation keeps its previous header and strings.
    bool parse(const XML::Element* root);
    // The same; on failure why says in a few words what is wrong (for a log line that
    // names the file).
    bool parse(const XML::Element* root, std::string& why);
    // Reads and checks the header attributes of the root element.
    static bool parseHeader(const XML::Element* root, TranslationInfo& info);
    // Copies the attribute's value; a missing attribute is logged as a warning.
    static bool requireAttribute(const char* name, const XML::Element* element, std::string& value);
    // A locale number in C integer syntax (decimal, 0x hexadecimal, leading-0 octal,
    // leading blanks and a sign allowed); empty reads as 0; anything after the number, or
    // a number outside 32 bits, fails.
    static bool parseLocaleID(const std::string& text, std::int32_t& value);

    const TranslationInfo& getInfo() const { return m_info; }
    const std::string& getID() const { return m_info.id; }
    const StringMap& getStrings() const { return m_strings; }
    TranslationManager* getManager() const { return m_manager; }

    // The manager's translation named by the parent ID; null for none or when not loaded.
    Translation* getParent() const;
    // The entry of this translation, else of the nearest parent holding it. A chain that
    // comes back to a translation already searched ends the search without result.
    const StringEntry* findEntry(const std::string& stringID) const;
    bool hasString(const std::string& stringID) const { return findEntry(stringID) != nullptr; }
    const StringEntry* findOwnEntry(const std::string& stringID) const;
    bool hasOwnString(const std::string& stringID) const { return findOwnEntry(stringID) != nullptr; }

    void removeString(const std::string& stringID);
    // Parses the template and stores it under the ID, replacing an own entry; false (and
    // nothing changed) when the template is malformed.
    bool setString(const std::string& stringID, const std::string& text);
    std::unique_ptr<Token> parseText(const std::string& text);

    // Replaces the element's children with this translation; false when the header
    // cannot be written.
    bool save(XML::Element* element) const;
    // Names the element "Translation" and writes the header attributes; false (element
    // unchanged) when the language code or a language name is empty.
    bool writeHeader(XML::Element* element) const;

    // TemplateHost: the evaluated text of the ID, or "[UDS:" ID "]" when it is undefined.
    const std::string& getString(const VariableSet& locals, const std::string& stringID) override;
    const VariableSet& getGlobalVariables() const override;
    std::string& nextResultString() override;
    const std::string& evaluateCode(const VariableSet& locals, const std::string& code) override;

private:
    // The text shown for a string whose code failed: the same string of the translations
    // after the failed one in the lookup chain, then of English, the first that evaluates
    // without failure; else the failed text with nothing for its failed code. Logged.
    const std::string& textInPlaceOfFailure(const StringEntry& failed, const VariableSet& locals,
                                            const std::string& failedText, std::uint32_t failures);
    // The first of those later translations whose text of the failed string evaluates
    // without failure (source names it), or null when none does.
    const std::string* textOfLaterTranslation(const StringEntry& failed, const VariableSet& locals,
                                              std::uint32_t failures, const Translation*& source);

    TranslationManager* m_manager;
    TranslationInfo m_info;
    StringMap m_strings;
};

} // namespace Translation
