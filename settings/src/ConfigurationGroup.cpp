/*
 * Resolves paths in the settings tree. walk and walkCreating consume a path segment by segment
 * with splitPath and stop at the group that should hold the last segment; the public methods then
 * look that segment up among the group's children or values. On a missing group walk gives up with
 * null, while walkCreating adds it. Entries are held by unique_ptr, so pointers to them survive
 * growth of the vectors and end with removal.
 */
#include "settings/src/ConfigurationGroup.h"

#include "settings/src/ConfigurationText.h"

#include <utility>

namespace Configuration {

Group::Group(std::string name)
    : m_name(std::move(name))
{
}

// A -1 from findGroup converts to 4294967295 here and so gives null.
Group* Group::getGroupAt(unsigned index) const
{
    return index < m_groups.size() ? m_groups[index].get() : nullptr;
}

Value* Group::getValueAt(unsigned index) const
{
    return index < m_values.size() ? m_values[index].get() : nullptr;
}

int Group::findGroup(std::string_view name) const
{
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i]->getName() == name)
            return static_cast<int>(i);
    return -1;
}

int Group::findValue(std::string_view name) const
{
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i]->getName() == name)
            return static_cast<int>(i);
    return -1;
}

// For "a/b" it returns group a with last "b". For "" or "/" last comes back empty, which means
// that the path names the returned group itself.
const Group* Group::walk(std::string_view path, std::string& last) const
{
    const Group* group = this;
    std::string head;
    std::string rest;
    std::string current(path);
    for (;;) {
        // splitPath reads current through a view while it writes head and rest, so the three must
        // be separate strings; the swap has to wait until it returns.
        splitPath(current, head, rest);
        current.swap(rest);
        if (current.empty()) {
            last = head;
            return group;
        }
        const int index = group->findGroup(head);
        if (index < 0)
            return nullptr;
        group = group->m_groups[static_cast<std::size_t>(index)].get();
    }
}

// Creates just the groups before the last segment. That one is left to the caller, since it may
// name a group or a value.
Group& Group::walkCreating(std::string_view path, std::string& last)
{
    Group* group = this;
    std::string head;
    std::string rest;
    std::string current(path);
    for (;;) {
        splitPath(current, head, rest);
        current.swap(rest);
        if (current.empty()) {
            last = head;
            return *group;
        }
        const int index = group->findGroup(head);
        if (index >= 0) {
            group = group->m_groups[static_cast<std::size_t>(index)].get();
        } else {
            // Appending keeps the children in creation order, and back() is then the group just
            // made.
            group->m_groups.push_back(std::make_unique<Group>(head));
            group = group->m_groups.back().get();
        }
    }
}

bool Group::hasGroup(std::string_view path) const
{
    return getGroup(path) != nullptr;
}

const Group* Group::getGroup(std::string_view path) const
{
    std::string last;
    const Group* parent = walk(path, last);
    if (!parent)
        return nullptr;
    if (last.empty())
        return parent;
    const int index = parent->findGroup(last);
    return index < 0 ? nullptr : parent->m_groups[static_cast<std::size_t>(index)].get();
}

Group* Group::getGroup(std::string_view path)
{
    // Casting const away is sound because this overload is called on a non-const group.
    return const_cast<Group*>(std::as_const(*this).getGroup(path));
}

Group& Group::getOrCreateGroup(std::string_view path)
{
    std::string last;
    Group& parent = walkCreating(path, last);
    if (last.empty())
        return parent;
    const int index = parent.findGroup(last);
    if (index >= 0)
        return *parent.m_groups[static_cast<std::size_t>(index)];
    parent.m_groups.push_back(std::make_unique<Group>(last));
    return *parent.m_groups.back();
}

bool Group::removeGroup(std::string_view path)
{
    std::string last;
    Group* parent = const_cast<Group*>(walk(path, last));
    if (!parent || last.empty())
        return false;
    const int index = parent->findGroup(last);
    if (index < 0)
        return false;
    // Destroys the group with all below it, so pointers into it dangle, and later siblings move
    // down one index.
    parent->m_groups.erase(parent->m_groups.begin() + index);
    return true;
}

bool Group::hasValue(std::string_view path) const
{
    return findValueAtPath(path) != nullptr;
}

const Value* Group::findValueAtPath(std::string_view path) const
{
    std::string last;
    const Group* parent = walk(path, last);
    if (!parent)
        return nullptr;
    // Unlike getGroup, an empty last segment has no special meaning here: it is looked up as a
    // value's name.
    const int index = parent->findValue(last);
    return index < 0 ? nullptr : parent->m_values[static_cast<std::size_t>(index)].get();
}

Value* Group::findValueAtPath(std::string_view path)
{
    return const_cast<Value*>(std::as_const(*this).findValueAtPath(path));
}

// An existing value is returned as it is, with its type and content.
Value& Group::getOrCreateValue(std::string_view path)
{
    std::string last;
    Group& parent = walkCreating(path, last);
    const int index = parent.findValue(last);
    if (index >= 0)
        return *parent.m_values[static_cast<std::size_t>(index)];
    parent.m_values.push_back(std::make_unique<Value>(last));
    return *parent.m_values.back();
}

bool Group::removeValue(std::string_view path)
{
    std::string last;
    Group* parent = const_cast<Group*>(walk(path, last));
    if (!parent)
        return false;
    const int index = parent->findValue(last);
    if (index < 0)
        return false;
    parent->m_values.erase(parent->m_values.begin() + index);
    return true;
}

} // namespace Configuration
