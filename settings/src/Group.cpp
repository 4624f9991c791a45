/*
 * Keeps a tree of groups and values, resolves slash-separated paths in it and turns it into nested
 * binary records and back. Path look-ups for groups and values share walk, which moves one segment
 * at a time from the starting group; the final name of a value path is then searched in the group
 * reached. Parents own their children, while children point back with a plain pointer that
 * adoptGroup sets, and "..", root look-ups and getPath depend on that link. Before writing,
 * isWritable checks the whole subtree once, so that the recursive write can emit records without
 * checking again.
 */
#include "settings/src/Group.h"

#include "core/src/LogEntry.h"
#include "settings/src/OEMError.h"
#include "settings/src/RecordReader.h"
#include "settings/src/RecordWriter.h"
#include "settings/src/Value.h"

namespace OEM {

namespace {

constexpr const char* kLogTag = "Group";

} // namespace

Group::Group() = default;

Group::Group(std::string name, std::string annotation) : m_name(std::move(name)), m_annotation(std::move(annotation))
{
}

// Defined here because destroying the owned values needs the complete Value type, which the header
// only declares.
Group::~Group() = default;

Group& Group::getParent()
{
    // The const overload does the work. Casting the constness away is valid since this call
    // started from a non-const group; the other non-const accessors use the same pattern.
    return const_cast<Group&>(static_cast<const Group*>(this)->getParent());
}

const Group& Group::getParent() const
{
    if (!m_parent)
        throw OEMError("Group has no parent");
    return *m_parent;
}

Group& Group::getGroup(int index)
{
    return const_cast<Group&>(static_cast<const Group*>(this)->getGroup(index));
}

const Group& Group::getGroup(int index) const
{
    if (index < 0 || index >= getGroupCount())
        throw OEMError("Invalid group index");
    return *m_groups[static_cast<std::size_t>(index)];
}

Value& Group::getValue(int index)
{
    return const_cast<Value&>(static_cast<const Group*>(this)->getValue(index));
}

const Value& Group::getValue(int index) const
{
    if (index < 0 || index >= getValueCount())
        throw OEMError("Invalid value index");
    return *m_values[static_cast<std::size_t>(index)];
}

// Linear search in stored order. Duplicate names are allowed: with children "a", "b", "a", looking
// for "a" gives 0, and the last one can be reached by index only.
int Group::findGroup(std::string_view name) const
{
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i]->getName() == name)
            return static_cast<int>(i);
    }
    return -1;
}

int Group::findValue(std::string_view name) const
{
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (m_values[i]->getName() == name)
            return static_cast<int>(i);
    }
    return -1;
}

const Group& Group::getRoot() const
{
    const Group* group = this;
    while (group->m_parent)
        group = group->m_parent;
    return *group;
}

// Consumes the path from the left. For "a/../b" it enters child "a", returns to the starting group
// through "..", then enters "b". A trailing slash changes nothing, because "a/" leaves an empty
// rest and the loop ends at "a".
const Group* Group::walk(std::string_view path, bool raise) const
{
    const Group* group = this;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (slash == 0) {
            group = &group->getRoot();
            path.remove_prefix(1);
            continue;
        }
        const std::string_view segment = path.substr(0, slash);
        // Without a slash this was the last segment; the empty rest ends the loop.
        const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (segment == "..") {
            // getParent throws at the root whatever raise says, so hasGroup and hasValue can throw
            // too.
            group = &group->getParent();
        } else {
            const int index = group->findGroup(segment);
            if (index < 0) {
                if (!raise)
                    return nullptr;
                KV_LOG(kLogTag, Log::kError) << "Group '" << segment << "' not found in " << group->getPath();
                throw OEMError("Group '" + std::string(segment) + "' not found",
                               group->getPath() + "/" + std::string(segment));
            }
            group = group->m_groups[static_cast<std::size_t>(index)].get();
        }
        path = rest;
    }
    return group;
}

Group& Group::getGroup(std::string_view path)
{
    return const_cast<Group&>(*walk(path, true));
}

const Group& Group::getGroup(std::string_view path) const
{
    return *walk(path, true);
}

bool Group::hasGroup(std::string_view path) const
{
    return walk(path, false) != nullptr;
}

// The log line names the group where the look-up began, while the exception carries the full path
// of the missing value under the group that was searched.
void Group::raiseMissingValue(std::string_view name, const Group& holder) const
{
    KV_LOG(kLogTag, Log::kError) << "Value '" << name << "' not found in " << getPath();
    throw OEMError("Value '" + std::string(name) + "' not found", holder.getPath() + "/" + std::string(name));
}

Value& Group::getValue(std::string_view path)
{
    return const_cast<Value&>(static_cast<const Group*>(this)->getValue(path));
}

const Value& Group::getValue(std::string_view path) const
{
    // Splits at the last slash: "a/b/v" walks to "a/b" and searches there for "v". A path without
    // a slash is searched in this group directly.
    const std::size_t slash = path.rfind('/');
    const Group* holder = this;
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        holder = walk(path.substr(0, slash), true);
        name = path.substr(slash + 1);
    }
    const int index = holder->findValue(name);
    if (index < 0)
        raiseMissingValue(name, *holder);
    return *holder->m_values[static_cast<std::size_t>(index)];
}

bool Group::hasValue(std::string_view path) const
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return findValue(slash == 0 ? path.substr(1) : path) >= 0;
    const Group* holder = walk(path.substr(0, slash), false);
    return holder && holder->findValue(path.substr(slash + 1)) >= 0;
}

// Builds the path recursively from the root down. Below an unnamed root, child "a" with child "b"
// gives "/a/b"; with a root named "r" it gives "r/a/b".
std::string Group::getPath() const
{
    if (!m_parent)
        return m_name;
    return m_parent->getPath() + "/" + m_name;
}

Group* Group::addGroup(std::string name, std::string annotation)
{
    if (name.empty())
        return nullptr;
    return &adoptGroup(std::make_unique<Group>(std::move(name), std::move(annotation)));
}

Value* Group::addValue(std::string name, std::string annotation, const Utils::Variant& data)
{
    if (name.empty())
        return nullptr;
    return &adoptValue(std::make_unique<Value>(std::move(name), this, std::move(annotation), data));
}

// Takes ownership and links the child to this group. The pointer must not be null, and the name is
// not checked here, unlike in addGroup. The returned reference stays valid as more children are
// added, since the vector moves the owning pointers and not the groups.
Group& Group::adoptGroup(std::unique_ptr<Group> group)
{
    group->m_parent = this;
    m_groups.push_back(std::move(group));
    return *m_groups.back();
}

Value& Group::adoptValue(std::unique_ptr<Value> value)
{
    // Values built by Value::read get their owner here; for those from addValue this repeats what
    // the constructor was given.
    value->m_group = this;
    m_values.push_back(std::move(value));
    return *m_values.back();
}

bool Group::read(Utils::SequentialInStream& in)
{
    RecordReader reader(in);
    return read(reader);
}

bool Group::read(RecordReader& reader)
{
    // A second read would append to the existing entries, so a group that already has content is
    // refused before the stream is touched.
    if (!m_groups.empty() || !m_values.empty())
        return false;
    if (!reader.enterGroup())
        return false;
    // Pairs the successful enterGroup with leaveGroup on each return below, failures included, so
    // siblings do not add to one another's nesting.
    struct Leave {
        RecordReader& reader;
        ~Leave() { reader.leaveGroup(); }
    } leave{reader};

    std::uint16_t valueCount = 0;
    if (!reader.expectTag("QXGB", 4) || !reader.readNameText(m_name, m_annotation) || !reader.readU16(valueCount))
        return false;
    for (std::uint16_t i = 0; i < valueCount; ++i) {
        std::unique_ptr<Value> value = Value::read(reader);
        if (!value)
            return false;
        // An unnamed value is still parsed in full, which moves the stream to the next record, and
        // then dropped. The group can therefore end up with fewer values than the stored count;
        // unnamed child groups are treated alike.
        if (!value->getName().empty())
            adoptValue(std::move(value));
    }
    std::uint16_t groupCount = 0;
    if (!reader.expectTag("QXGM", 4) || !reader.readU16(groupCount))
        return false;
    for (std::uint16_t i = 0; i < groupCount; ++i) {
        auto child = std::make_unique<Group>();
        if (!child->read(reader))
            return false;
        if (!child->getName().empty())
            adoptGroup(std::move(child));
    }
    return reader.expectTag("QXGE", 4);
}

// Recursive check made before any byte is written. The top group counts as depth 1, its children
// as 2 and so on, matched against the reader's own nesting limit.
bool Group::isWritable(bool mayBeUnnamed, int depth) const
{
    if (depth > RecordReader::kMaxGroupDepth)
        return false;
    if (!RecordWriter::isStorableName(m_name, m_annotation, mayBeUnnamed))
        return false;
    if (m_values.size() > RecordWriter::kMaxCount || m_groups.size() > RecordWriter::kMaxCount)
        return false;
    for (const auto& value : m_values) {
        if (!value->isWritable())
            return false;
    }
    for (const auto& group : m_groups) {
        // Passing false requires names below the top: read drops unnamed children, so writing one
        // would lose it on the way back.
        if (!group->isWritable(false, depth + 1))
            return false;
    }
    return true;
}

bool Group::write(Utils::SequentialOutStream& out) const
{
    if (!isWritable())
        return false;
    RecordWriter writer(out);
    return write(writer);
}

// Does not call isWritable itself; the stream overload and Definition::write do so first. The
// casts of the counts to 16 bits rely on that, as 65536 entries would be stored as 0. The order of
// tags, counts and entries must match read exactly.
bool Group::write(RecordWriter& writer) const
{
    if (!writer.writeExact("QXGB", 4) || !writer.writeNameText(m_name, m_annotation) ||
        !writer.writeU16(static_cast<std::uint16_t>(m_values.size())))
        return false;
    for (const auto& value : m_values) {
        if (!value->write(writer))
            return false;
    }
    if (!writer.writeExact("QXGM", 4) || !writer.writeU16(static_cast<std::uint16_t>(m_groups.size())))
        return false;
    for (const auto& group : m_groups) {
        if (!group->write(writer))
            return false;
    }
    return writer.writeExact("QXGE", 4);
}

} // namespace OEM
