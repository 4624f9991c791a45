/*
 * Keeps string IDs with their variable names in a sorted map and converts them to and from XML.
 * The map owns the definitions, so a pointer from find or create is valid until that ID is removed
 * or the map is cleared. read adds to what is already there, so call clear first to get only the
 * content of the element.
 */
#include "settings/src/StringDefinitions.h"

namespace Translation {

StringDefinition* StringDefinitions::find(const std::string& stringID) const
{
    const auto it = m_definitions.find(stringID);
    return it == m_definitions.end() ? nullptr : it->second.get();
}

StringDefinition* StringDefinitions::create(const std::string& stringID)
{
    // Inserts an empty slot first, so one lookup both detects a taken ID and finds the place for
    // the new definition.
    auto [it, added] = m_definitions.emplace(stringID, nullptr);
    if (!added)
        return nullptr;
    it->second = std::make_unique<StringDefinition>(stringID);
    return it->second.get();
}

void StringDefinitions::collectIDs(std::set<std::string>& ids) const
{
    ids.clear();
    for (const auto& entry : m_definitions)
        ids.insert(entry.first);
}

bool StringDefinitions::write(XML::Element* element) const
{
    for (const auto& [id, definition] : m_definitions) {
        XML::Element item("String");
        item.SetAttribute("ID", id);
        for (const std::string& name : definition->getVariables()) {
            XML::Element variable("Variable");
            variable.SetAttribute("Name", name);
            item.InsertEndChild(variable);
        }
        element->InsertEndChild(item);
    }
    return true;
}

bool StringDefinitions::read(const XML::Element* element)
{
    if (!element || element->ValueStr() != "TranslationDefinition")
        return false;
    for (const XML::Element* item = element->FirstChildElement("String"); item;
         item = item->NextSiblingElement("String")) {
        const char* id = item->Attribute("ID");
        if (!id)
            return false;
        // An ID met again, in this element or from before, gets the new variable names added to
        // its old ones.
        StringDefinition* definition = find(id);
        if (!definition)
            definition = create(id);
        for (const XML::Element* variable = item->FirstChildElement("Variable"); variable;
             variable = variable->NextSiblingElement("Variable"))
            if (const char* name = variable->Attribute("Name"))
                definition->addVariable(name);
    }
    return true;
}

} // namespace Translation
