#pragma once

#include "settings/src/ConfigurationValue.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Configuration {

// A node of the user's settings tree: named child groups and named values, both in the
// order they were created or loaded. Paths are "/"-separated and always resolved downward
// from the group they are applied to; leading, doubled and trailing "/" are skipped.
// Names are compared byte for byte; the first match wins. Nothing here throws except on
// allocation failure: missing entries give false, -1 or null.
class Group {
public:
    explicit Group(std::string name = {});

    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    const std::string& getName() const { return m_name; }
    int getGroupCount() const { return static_cast<int>(m_groups.size()); }
    int getValueCount() const { return static_cast<int>(m_values.size()); }
    Group* getGroupAt(unsigned index) const;
    Value* getValueAt(unsigned index) const;

    // Index of the first direct child group (value) with exactly this name, -1 if none.
    int findGroup(std::string_view name) const;
    int findValue(std::string_view name) const;

    // An empty path (or one of only "/") names this group.
    bool hasGroup(std::string_view path) const;
    Group* getGroup(std::string_view path);
    const Group* getGroup(std::string_view path) const;
    Group& getOrCreateGroup(std::string_view path);
    // False for an empty path or a missing group; destroys the subtree.
    bool removeGroup(std::string_view path);

    bool hasValue(std::string_view path) const;
    Value* findValueAtPath(std::string_view path);
    const Value* findValueAtPath(std::string_view path) const;
    // Creates the missing groups and, when missing, a vtNone value.
    Value& getOrCreateValue(std::string_view path);
    bool removeValue(std::string_view path);

private:
    // The group that holds the last segment of the path and that segment's name; null
    // when a group on the way is missing.
    const Group* walk(std::string_view path, std::string& last) const;
    Group& walkCreating(std::string_view path, std::string& last);

    std::vector<std::unique_ptr<Group>> m_groups;
    std::vector<std::unique_ptr<Value>> m_values;
    std::string m_name;
};

} // namespace Configuration
