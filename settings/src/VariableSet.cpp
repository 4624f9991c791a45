/*
 * Keeps named texts in a sorted map and looks them up along a chain of parent sets. Lookups climb
 * the chain, while changes touch only the set they are called on.
 */
#include "settings/src/VariableSet.h"

#include <charconv>

namespace Translation {

namespace {

template <class Integer>
std::string decimal(Integer value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

const VariableSet& VariableSet::empty()
{
    static const VariableSet set;
    return set;
}

const std::string& VariableSet::emptyText()
{
    static const std::string text;
    return text;
}

const std::string& VariableSet::find(const std::string& name) const
{
    // The nearest set wins, even with an empty value, which hides a parent's text. The chain must
    // end in a null parent for the loop to stop.
    for (const VariableSet* set = this; set; set = set->m_parent) {
        const auto it = set->m_variables.find(name);
        if (it != set->m_variables.end())
            return it->second;
    }
    return emptyText();
}

bool VariableSet::contains(const std::string& name) const
{
    for (const VariableSet* set = this; set; set = set->m_parent)
        if (set->m_variables.count(name))
            return true;
    return false;
}

void VariableSet::set(const std::string& name, const std::string& value)
{
    m_variables[name] = value;
}

void VariableSet::setInt(const std::string& name, std::int32_t value)
{
    m_variables[name] = decimal(value);
}

void VariableSet::setInt64(const std::string& name, std::int64_t value)
{
    m_variables[name] = decimal(value);
}

bool VariableSet::emplace(const std::string& name, std::string value)
{
    return m_variables.emplace(name, std::move(value)).second;
}

} // namespace Translation
