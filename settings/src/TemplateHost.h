#pragma once

#include "settings/src/VariableSet.h"

#include <string>

namespace Translation {

// What template tokens need from the translation they were parsed from: the global
// variables, the result ring, Lua code evaluation and other strings by ID. The translation
// implements it, forwarding the first three to its translation manager.
class TemplateHost {
public:
    virtual ~TemplateHost() = default;

    // The global variable set (second place a variable is looked up).
    virtual const VariableSet& getGlobalVariables() const = 0;
    // The next string of the result ring; stays valid until the ring has handed out all
    // its strings once more.
    virtual std::string& nextResultString() = 0;
    // The text result of a Lua code fragment run with the variables of globals and locals.
    virtual const std::string& evaluateCode(const VariableSet& locals, const std::string& code) = 0;
    // The string of that ID evaluated with locals; "[UDS:" ID "]" when it is undefined.
    virtual const std::string& getString(const VariableSet& locals, const std::string& stringID) = 0;
};

} // namespace Translation
