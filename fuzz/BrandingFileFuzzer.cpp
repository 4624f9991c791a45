// libFuzzer target: the branding file reader and writer. Whatever reads must be a tree
// in which every entry is found again by its path (unless its name holds "/" or is ".."),
// that the writer accepts, and that reads back from the written bytes as an equal tree
// whose second writing gives the same bytes.
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"

#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Borrows the bytes without copying them, so the buffer given to the constructor must stay alive
// and unchanged while a reader uses the stream.
class InputStream : public Utils::SequentialInStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool hasMoreData() override { return m_position < m_size; }
    // Gives the least of the request, what is left and 4093, so a request for 10000 bytes from a
    // 10000-byte input yields 4093, then 4093, then 1814 on repeated calls. Zero comes back only
    // at the end or for a zero count.
    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        // Odd short reads, as a pipe or a slow file may give.
        const std::size_t n = std::min<std::size_t>({count, m_size - m_position, 4093});
        // An empty input may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n)
            std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t skip(std::uint32_t count) override
    {
        // Not capped at 4093 as read() is: a result below count means the end was reached.
        const std::size_t n = std::min<std::size_t>(count, m_size - m_position);
        m_position += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

class OutputStream : public Utils::SequentialOutStream {
public:
    std::uint32_t write(const void* buffer, std::uint32_t count) override
    {
        bytes.append(static_cast<const char*>(buffer), count);
        return count;
    }
    bool isWritable() override { return true; }
    std::string bytes;
};

// Traps instead of using assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// reports the input as a crash.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool sameData(const Utils::Variant& a, const Utils::Variant& b)
{
    if (a.getType() != b.getType())
        return false;
    switch (a.getType()) {
    case Utils::vtBool: return a.getBool() == b.getBool();
    case Utils::vtInt32: return a.getInt32() == b.getInt32();
    case Utils::vtInt64: return a.getInt64() == b.getInt64();
    // Compared by bits, so a NaN equals the same NaN and 0.0 differs from -0.0; with == both would
    // come out the other way.
    case Utils::vtFloat: return std::bit_cast<std::uint32_t>(a.getFloat()) == std::bit_cast<std::uint32_t>(b.getFloat());
    case Utils::vtDouble: return std::bit_cast<std::uint64_t>(a.getDouble()) == std::bit_cast<std::uint64_t>(b.getDouble());
    case Utils::vtString: return a.getString() == b.getString();
    case Utils::vtStringList:
        // Equal counts come first, so the loop can index both lists by a's count.
        if (a.getListCount() != b.getListCount() || a.getSelectedIndex() != b.getSelectedIndex())
            return false;
        for (std::int32_t i = 0; i < a.getListCount(); ++i) {
            if (a.getListItem(i) != b.getListItem(i))
                return false;
        }
        return true;
    case Utils::vtBytes:
        return a.getByteCount() == b.getByteCount() &&
               (a.getByteCount() == 0 || std::memcmp(a.getBytes(), b.getBytes(), a.getByteCount()) == 0);
    }
    return false;
}

// Order counts: values and groups are compared position by position, so the same entries in
// another order make the trees differ.
bool sameTree(const OEM::Group& a, const OEM::Group& b)
{
    if (a.getName() != b.getName() || a.getAnnotation() != b.getAnnotation() ||
        a.getValueCount() != b.getValueCount() || a.getGroupCount() != b.getGroupCount())
        return false;
    for (int i = 0; i < a.getValueCount(); ++i) {
        const OEM::Value& va = a.getValue(i);
        const OEM::Value& vb = b.getValue(i);
        if (va.getName() != vb.getName() || va.getAnnotation() != vb.getAnnotation() || !sameData(va.getData(), vb.getData()))
            return false;
    }
    for (int i = 0; i < a.getGroupCount(); ++i) {
        if (!sameTree(a.getGroup(i), b.getGroup(i)))
            return false;
    }
    return true;
}

bool addressable(const std::string& name)
{
    return !name.empty() && name != ".." && name.find('/') == std::string::npos;
}

// Looks every entry up by its path from the root and from its own group.
void walk(const OEM::Group& root, const OEM::Group& group, const std::string& path)
{
    for (int i = 0; i < group.getValueCount(); ++i) {
        const OEM::Value& value = group.getValue(i);
        if (!addressable(value.getName()))
            continue;
        // The root's path is empty, so its value "a" is looked up as "/a", and a value "b" in
        // group "g" as "/g/b".
        const std::string valuePath = path + "/" + value.getName();
        check(root.hasValue(valuePath) && group.hasValue("/" + value.getName()));
        const OEM::Value& found = root.getValue(valuePath);
        // Names may repeat in a group, so the lookup may give a namesake; only the name is
        // compared, not the address.
        check(found.getName() == value.getName() && found.getGroup() != nullptr);
        // With namesakes at 0 and 2, an answer of 0 passes for both.
        check(group.findValue(value.getName()) <= i);
    }
    for (int i = 0; i < group.getGroupCount(); ++i) {
        const OEM::Group& child = group.getGroup(i);
        if (!addressable(child.getName()))
            continue;
        const std::string childPath = path + "/" + child.getName();
        check(root.hasGroup(childPath));
        const OEM::Group& found = root.getGroup(childPath);
        check(found.getName() == child.getName());
        check(&child.getGroup("..") == &group);
        // When a namesake was found instead, childPath leads into that other group, and the
        // entries below this child could not be looked up by it.
        if (&found == &child)
            walk(root, child, childPath);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OEM::Definition definition;
    InputStream in(data, size);
    if (!definition.read(in)) {
        // A failed read must leave no partly built tree behind.
        check(definition.getRoot().getGroupCount() == 0 && definition.getRoot().getValueCount() == 0);
        return 0;
    }
    walk(definition.getRoot(), definition.getRoot(), "");

    OutputStream first;
    check(definition.write(first));
    OEM::Definition again;
    // Reads straight from first.bytes, so nothing may be written to first until this read is over.
    InputStream back(reinterpret_cast<const std::uint8_t*>(first.bytes.data()), first.bytes.size());
    check(again.read(back));
    check(sameTree(definition.getRoot(), again.getRoot()));
    OutputStream second;
    check(again.write(second));
    // Compared with the first writing, not with the fuzz input, which may spell the same tree
    // differently.
    check(second.bytes == first.bytes);
    return 0;
}
