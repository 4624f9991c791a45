#pragma once

#include "settings/src/StringDefinition.h"
#include "settings/src/XMLNode.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Translation {

// The string definitions collected for translators ("lng.def"), by string ID.
class StringDefinitions {
public:
    StringDefinition* find(const std::string& stringID) const;
    // A new definition without variables; null when the ID already has one.
    StringDefinition* create(const std::string& stringID);
    void remove(const std::string& stringID) { m_definitions.erase(stringID); }
    void clear() { m_definitions.clear(); }
    void collectIDs(std::set<std::string>& ids) const;
    std::size_t size() const { return m_definitions.size(); }

    // Appends one "String" element (attribute "ID") per definition, in ID order, holding
    // one "Variable" element (attribute "Name") per variable name.
    bool write(XML::Element* element) const;
    // Reads a "TranslationDefinition" element; a "String" without "ID" stops the reading
    // with false, keeping what was read before it.
    bool read(const XML::Element* element);

private:
    std::map<std::string, std::unique_ptr<StringDefinition>> m_definitions;
};

} // namespace Translation
