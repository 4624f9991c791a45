/*
 * Ties a template's source text to its token tree and evaluates the tree on request; null texts
 * given to the constructor are stored as empty ones.
 */
#include "settings/src/StringEntry.h"

namespace Translation {

StringEntry::StringEntry(TemplateHost* owner, const char* stringID, const char* source, std::unique_ptr<Token> root)
    : m_owner(owner), m_stringID(stringID ? stringID : ""), m_root(std::move(root)), m_source(source ? source : "")
{
}

const std::string& StringEntry::evaluate(const VariableSet& locals) const
{
    return m_root ? m_root->evaluate(locals) : VariableSet::emptyText();
}

} // namespace Translation
