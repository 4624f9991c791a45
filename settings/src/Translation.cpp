/*
 * Loads one language's strings from XML, evaluates them on request and writes them back. parse
 * builds header and entries aside and takes them over only when everything is valid. getString
 * looks an ID up here and then along the parent links, which the manager resolves by ID, and
 * evaluates the entry found. When Lua code in that text fails, which shows as a change in the
 * manager's failure count, the same string is tried in the translations further along and in
 * English. Tokens keep a pointer to their translation, so it must stay at its address while its
 * entries live.
 */
#include "settings/src/Translation.h"

#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "settings/src/TemplateParser.h"
#include "settings/src/TranslationManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Translation {

Translation::Translation(TranslationManager* manager)
    : m_manager(manager)
{
}

Translation::Translation(TranslationManager* manager, const TranslationInfo& info)
    : m_manager(manager), m_info(info)
{
}

Translation::~Translation() = default;

// Only a missing attribute fails; an empty one is accepted, which is how a language without a
// country is given. value stays unchanged on failure.
bool Translation::requireAttribute(const char* name, const XML::Element* element, std::string& value)
{
    const char* text = element->Attribute(name);
    if (!text) {
        KV_LOG("Translation", Log::kWarning) << element->ValueStr() << " node without " << name << " attribute";
        return false;
    }
    value = text;
    return true;
}

bool Translation::parseLocaleID(const std::string& text, std::int32_t& value)
{
    if (text.empty()) {
        value = 0;
        return true;
    }
    // strtoll sets errno only on an error, so an old value has to be cleared first.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x409" and "1033" both give 1033, while a leading
    // zero means octal, so "010" gives 8.
    const long long number = std::strtoll(text.c_str(), &end, 0);
    // Text left over behind the number, as in "1033x", is refused, and so is a number outside 32
    // bits.
    if (*end != '\0' || errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

bool Translation::parseHeader(const XML::Element* root, TranslationInfo& info)
{
    if (!root || root->ValueStr() != "Translation") {
        KV_LOG("Translation", Log::kError) << "Invalid Translation root node";
        return false;
    }
    // Filled aside, so info is untouched when a later check fails.
    TranslationInfo header;
    std::string localeID;
    if (!requireAttribute("ISOLanguageID", root, header.isoLanguageID) ||
        !requireAttribute("ISOCountryID", root, header.isoCountryID) ||
        !requireAttribute("EnglishLanguageName", root, header.englishLanguageName) ||
        !requireAttribute("EnglishCountryName", root, header.englishCountryName) ||
        !requireAttribute("LocalLanguageName", root, header.localLanguageName) ||
        !requireAttribute("LocalCountryName", root, header.localCountryName) ||
        !requireAttribute("WindowsLocaleID", root, localeID))
        return false;
    // IDs are kept in lower case because the parent ID and the translation's own ID are built from
    // them.
    header.isoLanguageID = Utils::toLower(header.isoLanguageID);
    header.isoCountryID = Utils::toLower(header.isoCountryID);
    if (!parseLocaleID(localeID, header.windowsLocaleID)) {
        KV_LOG("Translation", Log::kWarning) << root->ValueStr() << " node with invalid WindowsLocaleID attribute";
        return false;
    }
    // An explicit ParentID wins. Otherwise a country variant inherits from its plain language and
    // a plain language has no parent: "de" with "AT" gets the ID "de/at" and the parent "de".
    if (const char* parent = root->Attribute("ParentID"))
        header.parentID = Utils::toLower(parent);
    else if (!header.isoCountryID.empty())
        header.parentID = header.isoLanguageID;
    header.id = header.isoCountryID.empty() ? header.isoLanguageID : header.isoLanguageID + "/" + header.isoCountryID;
    info = std::move(header);
    return true;
}

bool Translation::parse(const XML::Element* root)
{
    std::string why;
    return parse(root, why);
}

// On failure why holds a reason that fits after the translation's name, and the old header and
// strings stay in use; on success why is not touched.
bool Translation::parse(const XML::Element* root, std::string& why)
{
    TranslationInfo header;
    if (!parseHeader(root, header)) {
        KV_LOG("Translation", Log::kError) << "Could not load language XML";
        why = "its header is invalid";
        return false;
    }
    const XML::Element* strings = root->FirstChildElement("Strings");
    if (!strings) {
        KV_LOG("Translation", Log::kError) << "Translation " << header.id << " contains no strings";
        why = "it has no Strings section";
        return false;
    }
    StringMap entries;
    for (const XML::Element* item = strings->FirstChildElement("String"); item;
         item = item->NextSiblingElement("String")) {
        const char* id = item->Attribute("ID");
        if (!id) {
            KV_LOG("Translation", Log::kError) << "String without ID in translation " << header.id;
            why = "a string has no ID";
            return false;
        }
        const char* value = item->Attribute("Value");
        if (!value) {
            KV_LOG("Translation", Log::kError) << "String " << id << " without Value in translation " << header.id;
            why = std::string("string ") + id + " has no Value";
            return false;
        }
        // Tested before the insertion because emplace would silently keep the first text.
        if (entries.count(id)) {
            KV_LOG("Translation", Log::kError) << "Duplicate string ID " << id;
            why = std::string("string ID ") + id + " is given twice";
            return false;
        }
        const char* end = nullptr;
        // The tokens get this translation as owner, so a "$[ID]" in a text inherited from a parent
        // is looked up from the parent on, not from the child that asked.
        std::unique_ptr<Token> tree = templateParser(this, value, '\0', end);
        if (!tree) {
            why = std::string("the template of string ") + id + " does not parse";
            return false;
        }
        entries.emplace(id, std::make_unique<StringEntry>(this, id, value, std::move(tree)));
    }
    if (strings->NextSiblingElement("Strings")) {
        KV_LOG("Translation", Log::kError) << "Translation " << header.id << " contains multiple Strings sections";
        why = "it has more than one Strings section";
        return false;
    }
    // Nothing can be refused from here on. The swap leaves the old strings in entries, which
    // destroys them on return, so references into their literals end here.
    m_info = std::move(header);
    m_strings.swap(entries);
    return true;
}

Translation* Translation::getParent() const
{
    if (m_info.parentID.empty() || !m_manager)
        return nullptr;
    return m_manager->findTranslation(m_info.parentID);
}

const StringEntry* Translation::findOwnEntry(const std::string& stringID) const
{
    const auto it = m_strings.find(stringID);
    return it == m_strings.end() ? nullptr : it->second.get();
}

// The nearest text wins: "de/at" needs only the strings that differ from "de", and the rest are
// found through the parent.
const StringEntry* Translation::findEntry(const std::string& stringID) const
{
    // Parent links come from files: a chain that loops ends at the first repeat.
    std::vector<const Translation*> searched;
    for (const Translation* t = this; t; t = t->getParent()) {
        for (const Translation* seen : searched)
            if (seen == t)
                return nullptr;
        searched.push_back(t);
        if (const StringEntry* entry = t->findOwnEntry(stringID))
            return entry;
    }
    return nullptr;
}

void Translation::removeString(const std::string& stringID)
{
    m_strings.erase(stringID);
}

// The parser stops at the first zero byte, so text behind an embedded one is ignored.
std::unique_ptr<Token> Translation::parseText(const std::string& text)
{
    const char* end = nullptr;
    return templateParser(this, text.c_str(), '\0', end);
}

bool Translation::setString(const std::string& stringID, const std::string& text)
{
    // Parsed before the map is touched, so a malformed text leaves the old string in place.
    std::unique_ptr<Token> tree = parseText(text);
    if (!tree)
        return false;
    // Replacing an entry destroys its token tree; a reference from an earlier getString may point
    // at a literal in it and must not be used afterwards.
    m_strings[stringID] = std::make_unique<StringEntry>(this, stringID.c_str(), text.c_str(), std::move(tree));
    return true;
}

bool Translation::writeHeader(XML::Element* element) const
{
    // The country fields may be empty, but a language needs its ID and both of its names to be
    // written.
    if (m_info.isoLanguageID.empty() || m_info.englishLanguageName.empty() || m_info.localLanguageName.empty())
        return false;
    // Each removal changes the list, so the first attribute is asked for anew until none is left;
    // attributes from an earlier use of the element do not survive.
    while (const XML::Attribute* attribute = element->FirstAttribute())
        element->RemoveAttribute(attribute->Name());
    element->SetValue("Translation");
    element->SetAttribute("ISOLanguageID", m_info.isoLanguageID);
    element->SetAttribute("ISOCountryID", m_info.isoCountryID);
    element->SetAttribute("EnglishLanguageName", m_info.englishLanguageName);
    element->SetAttribute("EnglishCountryName", m_info.englishCountryName);
    element->SetAttribute("LocalLanguageName", m_info.localLanguageName);
    element->SetAttribute("LocalCountryName", m_info.localCountryName);
    char localeID[16];
    // Written in hexadecimal, so 1033 becomes "0x409"; the longest result, "0x" with eight digits
    // and the ending zero, takes 11 of the 16 bytes.
    std::snprintf(localeID, sizeof localeID, "0x%x", static_cast<unsigned>(m_info.windowsLocaleID));
    element->SetAttribute("WindowsLocaleID", localeID);
    if (!m_info.parentID.empty())
        element->SetAttribute("ParentID", m_info.parentID);
    return true;
}

// Writes the templates as read, not their evaluated texts, and only this translation's own
// strings, not inherited ones. The element has already been cleared when false is returned.
bool Translation::save(XML::Element* element) const
{
    element->Clear();
    if (!writeHeader(element))
        return false;
    XML::Element strings("Strings");
    for (const auto& [id, entry] : m_strings) {
        XML::Element item("String");
        item.SetAttribute("ID", id);
        item.SetAttribute("Value", entry->getSource());
        strings.InsertEndChild(item);
    }
    element->InsertEndChild(strings);
    return true;
}

const std::string& Translation::getString(const VariableSet& locals, const std::string& stringID)
{
    // Recorded before the lookup, so IDs that no translation defines are recorded too.
    if (m_manager)
        m_manager->recordUse(stringID, locals);
    const StringEntry* entry = findEntry(stringID);
    if (!entry) {
        std::string& result = nextResultString();
        result = "[UDS:" + stringID + "]";
        return result;
    }
    if (!m_manager)
        return entry->evaluate(locals);
    // Comparing the count before and after shows whether any code failed during this evaluation. A
    // string nested in the text handles its own failures and puts the count back, so this level
    // sees only those of its own fragments.
    const std::uint32_t failures = m_manager->getFailedFragmentCount();
    const std::string& text = entry->evaluate(locals);
    if (m_manager->getFailedFragmentCount() == failures)
        return text;
    return textInPlaceOfFailure(*entry, locals, text, failures);
}

const std::string& Translation::textInPlaceOfFailure(const StringEntry& failed, const VariableSet& locals,
                                                     const std::string& failedText, std::uint32_t failures)
{
    // A copy: the failed text is a ring string, which the evaluations below may reuse.
    std::string plain = failedText;
    // Copied now, because evaluating the other translations may fail as well and replace the last
    // error.
    const std::string error = m_manager->getLastFragmentError();
    const Translation* source = nullptr;
    if (const std::string* text = textOfLaterTranslation(failed, locals, failures, source)) {
        KV_LOG("Translation", Log::kError) << "Text " << failed.getID() << " of " << getID() << " failed: " << error
                                           << "; shown as in " << source->getID();
        return *text;
    }
    KV_LOG("Translation", Log::kError) << "Text " << failed.getID() << " of " << getID() << " failed: " << error
                                       << "; shown without its failed code";
    std::string& result = nextResultString();
    result = std::move(plain);
    return result;
}

// Returns the first later text that evaluates without a failure and sets source to its
// translation, or returns null and leaves source alone. Either way the failure count ends at
// failures, so a string that contains this one does not count the failure again.
const std::string* Translation::textOfLaterTranslation(const StringEntry& failed, const VariableSet& locals,
                                                       std::uint32_t failures, const Translation*& source)
{
    // The translations searched for this ID in turn (parent links may loop), then English.
    std::vector<const Translation*> chain;
    for (const Translation* t = this; t && std::find(chain.begin(), chain.end(), t) == chain.end();
         t = t->getParent())
        chain.push_back(t);
    // English is the last resort, added only when the parent links did not already lead to it. For
    // "de/at" the chain is "de/at", "de", "en".
    const Translation* english = m_manager->findTranslation("en");
    if (english && std::find(chain.begin(), chain.end(), english) == chain.end())
        chain.push_back(english);
    // Only those after the one whose text failed.
    auto next = std::find_if(chain.begin(), chain.end(), [&failed](const Translation* t) {
        // Compared by address, since several translations can hold the same ID. If the failed text
        // came from "de", only "en" is left to try.
        return t->findOwnEntry(failed.getID()) == &failed;
    });
    // If no translation in the chain holds the failed entry, all of them are tried.
    next = next == chain.end() ? chain.begin() : next + 1;
    for (; next != chain.end(); ++next) {
        const StringEntry* entry = (*next)->findOwnEntry(failed.getID());
        if (!entry)
            continue;
        // Undoes the failures of the original text or of the previous try, so that the comparison
        // below judges this entry alone.
        m_manager->restoreFailedFragmentCount(failures);
        const std::string& text = entry->evaluate(locals);
        if (m_manager->getFailedFragmentCount() == failures) {
            source = *next;
            return &text;
        }
    }
    m_manager->restoreFailedFragmentCount(failures);
    return nullptr;
}

// Without a manager there are no global variables, and lookups go on against the shared empty set.
const VariableSet& Translation::getGlobalVariables() const
{
    return m_manager ? m_manager->getGlobalVariables() : VariableSet::empty();
}

std::string& Translation::nextResultString()
{
    return m_manager->nextResultString();
}

const std::string& Translation::evaluateCode(const VariableSet& locals, const std::string& code)
{
    return m_manager->evaluateCode(locals, code);
}

} // namespace Translation
