/*
 * Turns one named value into its binary record and back. A record is the tag VB, a type byte, the
 * name with its annotation, a payload laid out by the type, and the tag VE; reading and writing
 * walk these fields in the same order, so a change on one side needs its counterpart on the other.
 * Reading builds a Value only once the closing tag has matched, so a broken record gives null and
 * no half-filled object. Writing to a stream first asks isWritable, which tests name and payload
 * before a byte goes out.
 */
#include "settings/src/Value.h"

#include "core/src/ByteOrder.h"
#include "settings/src/Group.h"
#include "settings/src/RecordReader.h"
#include "settings/src/RecordWriter.h"

#include <bit>
#include <limits>
#include <optional>
#include <vector>

namespace OEM {

namespace {

// Upper bound for the default case of isStorablePayload, which compares type numbers and so
// depends on the order of the enumerators.
constexpr std::uint8_t kLastType = Utils::vtBytes;

// The payload as a variant, built in place; empty when the record is cut short or bad.
std::optional<Utils::Variant> readPayload(RecordReader& reader, std::uint8_t type)
{
    std::optional<Utils::Variant> data;
    switch (type) {
    case Utils::vtBool: {
        std::uint8_t b = 0;
        // A byte above 1 is refused, not taken as true, so an accepted flag is written back as the
        // byte that was read.
        if (!reader.readU8(b) || b > 1)
            return data;
        data.emplace(b == 1);
        return data;
    }
    case Utils::vtInt32: {
        std::uint32_t v = 0;
        if (!reader.readU32(v))
            return data;
        // The cast keeps the bit pattern: 0xFFFFFFFF becomes -1, and the cast in writePayload
        // turns it back into 0xFFFFFFFF.
        data.emplace(static_cast<std::int32_t>(v));
        return data;
    }
    case Utils::vtInt64: {
        std::uint64_t v = 0;
        if (!reader.readU64(v))
            return data;
        data.emplace(static_cast<std::int64_t>(v));
        return data;
    }
    case Utils::vtFloat: {
        std::uint8_t b[4];
        if (!reader.readExact(b, sizeof b))
            return data;
        // The bits are reinterpreted, not converted: the bytes 00 00 80 3F give 0x3F800000, which
        // is 1.0.
        data.emplace(std::bit_cast<float>(Utils::readLittleEndian32(b)));
        return data;
    }
    case Utils::vtDouble: {
        std::uint8_t b[8];
        if (!reader.readExact(b, sizeof b))
            return data;
        data.emplace(std::bit_cast<double>(Utils::readLittleEndian64(b)));
        return data;
    }
    case Utils::vtString: {
        std::string text;
        if (!reader.readText16(text))
            return data;
        data.emplace(std::move(text));
        return data;
    }
    case Utils::vtStringList: {
        std::uint16_t count = 0;
        if (!reader.readU16(count))
            return data;
        std::vector<std::string> items;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::string item;
            // One short item fails the whole list; the items read so far are dropped with the
            // local vector.
            if (!reader.readText16(item))
                return data;
            items.push_back(std::move(item));
        }
        std::uint16_t selected = 0;
        if (!reader.readU16(selected))
            return data;
        // The variant keeps no selection for an index that is not below the item count.
        data.emplace(std::move(items), static_cast<std::int32_t>(selected));
        return data;
    }
    case Utils::vtBytes: {
        std::uint32_t length = 0;
        if (!reader.readU32(length))
            return data;
        std::vector<std::uint8_t> bytes;
        if (!reader.readBytes(length, bytes))
            return data;
        data.emplace(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return data;
    }
    // An unknown type leaves the result empty, which makes read give up: without a known layout
    // the end of the payload cannot be found.
    default:
        return data;
    }
}

bool writePayload(RecordWriter& writer, const Utils::Variant& data)
{
    switch (data.getType()) {
    case Utils::vtBool:
        return writer.writeU8(data.getBool() ? 1 : 0);
    case Utils::vtInt32:
        return writer.writeU32(static_cast<std::uint32_t>(data.getInt32()));
    case Utils::vtInt64:
        return writer.writeU64(static_cast<std::uint64_t>(data.getInt64()));
    case Utils::vtFloat:
        return writer.writeLittleEndian32(std::bit_cast<std::uint32_t>(data.getFloat()));
    case Utils::vtDouble:
        return writer.writeLittleEndian64(std::bit_cast<std::uint64_t>(data.getDouble()));
    case Utils::vtString:
        return writer.writeText16(data.getString());
    case Utils::vtStringList: {
        const std::int32_t count = data.getListCount();
        // The cast keeps the count only if it fits 16 bits; the limit is tested in
        // isStorablePayload, not here.
        if (!writer.writeU16(static_cast<std::uint16_t>(count)))
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            if (!writer.writeText16(data.getListItem(i)))
                return false;
        }
        // An index of -1 goes out as 65535. No 16-bit count exceeds that, so reading it back
        // selects nothing.
        return writer.writeU16(static_cast<std::uint16_t>(data.getSelectedIndex()));
    }
    case Utils::vtBytes:
        return writer.writeU32(data.getByteCount()) && writer.writeExact(data.getBytes(), data.getByteCount());
    }
    return false;
}

bool isStorablePayload(const Utils::Variant& data)
{
    switch (data.getType()) {
    case Utils::vtString:
        return RecordWriter::isStorableText(data.getString());
    case Utils::vtStringList: {
        const std::int32_t count = data.getListCount();
        if (count < 0 || static_cast<std::size_t>(count) > RecordWriter::kMaxCount)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            if (!RecordWriter::isStorableText(data.getListItem(i)))
                return false;
        }
        return true;
    }
    // The remaining types hold no text or list to test, so the type number alone decides.
    default:
        return data.getType() <= kLastType;
    }
}

} // namespace

Value::Value(std::string name, Group* group, std::string annotation, const Utils::Variant& data)
    : m_name(std::move(name)), m_group(group), m_annotation(std::move(annotation)), m_data(data)
{
}

std::string Value::getPath() const
{
    if (!m_group)
        return m_name;
    // The group builds its own path first: group path "a/b" and name "c" give "a/b/c".
    return m_group->getPath() + "/" + m_name;
}

std::unique_ptr<Value> Value::read(Utils::SequentialInStream& in)
{
    RecordReader reader(in);
    return read(reader);
}

std::unique_ptr<Value> Value::read(RecordReader& reader)
{
    std::uint8_t type = 0;
    if (!reader.expectTag("VB", 2) || !reader.readU8(type))
        return nullptr;
    std::string name;
    std::string annotation;
    if (!reader.readNameText(name, annotation))
        return nullptr;
    // The type byte was read ahead of the name but is first used here, so a bad type is noticed
    // only after the name has been consumed.
    std::optional<Utils::Variant> data = readPayload(reader, type);
    if (!data || !reader.expectTag("VE", 2))
        return nullptr;
    return std::make_unique<Value>(std::move(name), nullptr, std::move(annotation), *data);
}

bool Value::isWritable() const
{
    return RecordWriter::isStorableName(m_name, m_annotation, false) && isStorablePayload(m_data);
}

bool Value::write(Utils::SequentialOutStream& out) const
{
    // Tested before the writer exists, so a refused value leaves the stream untouched.
    if (!isWritable())
        return false;
    RecordWriter writer(out);
    return write(writer);
}

bool Value::write(RecordWriter& writer) const
{
    // The chain stops at the first failed write; fields already written stay in the output.
    return writer.writeExact("VB", 2) && writer.writeU8(static_cast<std::uint8_t>(m_data.getType())) &&
           writer.writeNameText(m_name, m_annotation) && writePayload(writer, m_data) && writer.writeExact("VE", 2);
}

} // namespace OEM
