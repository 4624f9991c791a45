#include "settings/src/TokenVariable.h"

#include "settings/src/TemplateHost.h"

namespace Translation {

const std::string& TokenVariable::evaluate(const VariableSet& locals) const
{
    const std::string& name = m_inner ? m_inner->evaluate(locals) : VariableSet::emptyText();
    if (locals.contains(name))
        return locals.find(name);
    const VariableSet& globals = getOwner()->getGlobalVariables();
    if (globals.contains(name))
        return globals.find(name);
    // The name may itself live in a ring string: build the text before taking the next one.
    std::string undefined = "[UDV:" + name + "]";
    std::string& result = getOwner()->nextResultString();
    result.swap(undefined);
    return result;
}

} // namespace Translation
