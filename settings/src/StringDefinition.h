#pragma once

#include <set>
#include <string>

namespace Translation {

// A string ID the program asked for, with the names of the variables passed with it.
class StringDefinition {
public:
    explicit StringDefinition(std::string stringID) : m_stringID(std::move(stringID)) {}

    const std::string& getID() const { return m_stringID; }
    const std::set<std::string>& getVariables() const { return m_variables; }
    void addVariable(const std::string& name) { m_variables.insert(name); }

private:
    std::string m_stringID;
    std::set<std::string> m_variables;
};

} // namespace Translation
