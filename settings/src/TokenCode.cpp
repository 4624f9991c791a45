/*
 * Evaluates the inner tree first, so variables and strings nested in the code are already replaced
 * when Lua receives it.
 */
#include "settings/src/TokenCode.h"

#include "settings/src/TemplateHost.h"

namespace Translation {

const std::string& TokenCode::evaluate(const VariableSet& locals) const
{
    const std::string& code = m_inner ? m_inner->evaluate(locals) : VariableSet::emptyText();
    return getOwner()->evaluateCode(locals, code);
}

} // namespace Translation
