#pragma once

#include "settings/src/Token.h"

#include <memory>
#include <string>

namespace Translation {

class TemplateHost;

// One parsed text of a translation: its string ID, the template as read and the token
// tree parsed from it (owned).
class StringEntry {
public:
    StringEntry(TemplateHost* owner, const char* stringID, const char* source, std::unique_ptr<Token> root);

    const std::string& getID() const { return m_stringID; }
    const std::string& getSource() const { return m_source; }
    TemplateHost* getOwner() const { return m_owner; }
    const Token* getRoot() const { return m_root.get(); }

    // The text for these local variables (the shared empty text without a tree).
    const std::string& evaluate(const VariableSet& locals) const;

private:
    TemplateHost* m_owner;
    std::string m_stringID;
    std::unique_ptr<Token> m_root;
    std::string m_source;
};

} // namespace Translation
