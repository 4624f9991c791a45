/*
 * Keeps the pairs in a plain vector to preserve their order, and finds names by a linear,
 * case-sensitive search. Because add runs that search before it appends, names stay unique and
 * copyTo hands over one text per name.
 */
#include "app/src/Devices/DevicePropertyList.h"

#include "settings/src/VariableSet.h"

#include <algorithm>

namespace KVApp {

bool DevicePropertyList::add(const std::string& name, std::string text)
{
    if (contains(name))
        return false;
    m_entries.emplace_back(name, std::move(text));
    return true;
}

const std::string* DevicePropertyList::find(const std::string& name) const
{
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&name](const Entry& entry) { return entry.first == name; });
    return found == m_entries.end() ? nullptr : &found->second;
}

void DevicePropertyList::copyTo(Translation::VariableSet& variables) const
{
    for (const Entry& entry : m_entries)
        variables.emplace(entry.first, entry.second);
}

} // namespace KVApp
