#pragma once

#include "core/src/Variant.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Utils {
class SequentialInStream;
class SequentialOutStream;
} // namespace Utils

namespace OEM {

class RecordReader;
class RecordWriter;
class Value;

// A named group of the branding tree: ordered child groups and ordered values, both
// owned. Look-ups by "/"-separated path take the first match in order; a missing group
// or value is logged and raised as OEMError, while hasGroup and hasValue only answer.
// The tree is built once and then only read, so readers need no lock.
class Group {
public:
    Group();
    Group(std::string name, std::string annotation);
    ~Group();

    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    const std::string& getName() const { return m_name; }
    const std::string& getAnnotation() const { return m_annotation; }
    int getGroupCount() const { return static_cast<int>(m_groups.size()); }
    int getValueCount() const { return static_cast<int>(m_values.size()); }

    // Throws "Group has no parent" at the root.
    Group& getParent();
    const Group& getParent() const;
    // By index; throw "Invalid group index" / "Invalid value index" outside the range.
    Group& getGroup(int index);
    const Group& getGroup(int index) const;
    Value& getValue(int index);
    const Value& getValue(int index) const;

    // Index of the first direct child group / own value with exactly this name, else -1.
    int findGroup(std::string_view name) const;
    int findValue(std::string_view name) const;

    // By path: "" is this group, a leading "/" restarts at the root, ".." is the parent,
    // and the first child of a name is taken. Missing entries are logged and thrown.
    Group& getGroup(std::string_view path);
    const Group& getGroup(std::string_view path) const;
    Value& getValue(std::string_view path);
    const Value& getValue(std::string_view path) const;
    // As the look-ups, without logging; ".." above the root still throws.
    bool hasGroup(std::string_view path) const;
    bool hasValue(std::string_view path) const;

    // The root's own name; otherwise the parent's path, "/", the name.
    std::string getPath() const;

    // Editing. Empty names add nothing (null result).
    Group* addGroup(std::string name, std::string annotation);
    Value* addValue(std::string name, std::string annotation, const Utils::Variant& data);
    Group& adoptGroup(std::unique_ptr<Group> group);
    Value& adoptValue(std::unique_ptr<Value> value);

    // Reads one group record into this group, which must be empty. On failure the group
    // may hold part of the record; the caller discards it.
    bool read(Utils::SequentialInStream& in);
    bool read(RecordReader& reader);
    // The record of this group and its subtree. Nothing is written, and the result is
    // false, when some name, text or count could not be read back unchanged.
    bool write(Utils::SequentialOutStream& out) const;
    bool write(RecordWriter& writer) const;
    // Whether write would accept this subtree (this group's own name may be empty, as
    // the root's is) and it nests no deeper than the reader accepts.
    bool isWritable(bool mayBeUnnamed = true, int depth = 1) const;

private:
    // The group a path leads to; null for a missing child when `raise` is false, else
    // the miss is logged and thrown.
    const Group* walk(std::string_view path, bool raise) const;
    const Group& getRoot() const;
    // Logs and raises the missing value name of holder (this group or one below it).
    [[noreturn]] void raiseMissingValue(std::string_view name, const Group& holder) const;

    Group* m_parent = nullptr;
    std::string m_name;
    std::string m_annotation;
    std::vector<std::unique_ptr<Group>> m_groups;
    std::vector<std::unique_ptr<Value>> m_values;
};

} // namespace OEM
