#pragma once

#include "recognition/src/TiffDefinitions.h"
#include "recognition/src/TiffParser.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace KvTest {

// One IFD entry of a fixture. A value that fits the entry is written left-justified in
// the structure's byte order: value (and value2 for a second SHORT, or the raw bytes for
// one-byte types); a value that does not fit is the offset of the data.
struct TiffEntry {
    std::uint16_t id;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
    std::uint32_t value2 = 0;
};

// Lays out TIFF structures byte by byte in either byte order.
class TiffBuilder {
public:
    explicit TiffBuilder(bool littleEndian = true) : m_little(littleEndian) {}

    std::vector<std::uint8_t> bytes;

    bool littleEndian() const { return m_little; }

    void u8At(std::size_t at, std::uint8_t v)
    {
        grow(at + 1);
        bytes[at] = v;
    }
    void u16At(std::size_t at, std::uint16_t v)
    {
        grow(at + 2);
        if (m_little) {
            bytes[at] = static_cast<std::uint8_t>(v);
            bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            bytes[at] = static_cast<std::uint8_t>(v >> 8);
            bytes[at + 1] = static_cast<std::uint8_t>(v);
        }
    }
    void u32At(std::size_t at, std::uint32_t v)
    {
        if (m_little) {
            u16At(at, static_cast<std::uint16_t>(v));
            u16At(at + 2, static_cast<std::uint16_t>(v >> 16));
        } else {
            u16At(at, static_cast<std::uint16_t>(v >> 16));
            u16At(at + 2, static_cast<std::uint16_t>(v));
        }
    }
    void textAt(std::size_t at, std::string_view text)
    {
        grow(at + text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[at + i] = static_cast<std::uint8_t>(text[i]);
    }
    void rawAt(std::size_t at, const std::vector<std::uint8_t>& raw)
    {
        grow(at + raw.size());
        std::copy(raw.begin(), raw.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // "II*\0" or "MM\0*" and the first IFD offset.
    void header(std::uint32_t firstIFD, std::size_t at = 0)
    {
        textAt(at, m_little ? std::string_view("II\x2A\0", 4) : std::string_view("MM\0\x2A", 4));
        u32At(at + 4, firstIFD);
    }

    // An IFD at `at`: count, entries, next link. Answers the position after the link.
    std::size_t ifd(std::size_t at, const std::vector<TiffEntry>& entries, std::uint32_t next = 0)
    {
        u16At(at, static_cast<std::uint16_t>(entries.size()));
        std::size_t p = at + 2;
        for (const TiffEntry& e : entries) {
            u16At(p, e.id);
            u16At(p + 2, e.type);
            u32At(p + 4, e.count);
            const std::uint64_t size = std::uint64_t{e.count} * FileInf::tiffTypeSize(e.type);
            const std::uint32_t element = FileInf::tiffTypeSize(e.type);
            if (size <= 4 && element == 2) {
                u16At(p + 8, static_cast<std::uint16_t>(e.value));
                u16At(p + 10, static_cast<std::uint16_t>(e.value2));
            } else if (size <= 4 && element == 1) {
                for (int i = 0; i < 4; ++i)
                    u8At(p + 8 + i, static_cast<std::uint8_t>(e.value >> (8 * i)));
            } else {
                u32At(p + 8, e.value);
            }
            p += 12;
        }
        u32At(p, next);
        return p + 4;
    }

private:
    void grow(std::size_t size)
    {
        if (bytes.size() < size)
            bytes.resize(size, 0);
    }

    bool m_little;
};

// The deepest nesting of any IFD in a tree, following nested structures too.
inline std::uint32_t deepestIFD(const FileInf::TiffNode& node, std::uint32_t depth = 0)
{
    std::uint32_t deepest = node.getKind() == FileInf::tnkIFD ? depth : 0;
    const std::uint32_t below = node.getKind() == FileInf::tnkTag ? depth + 1 : depth;
    for (std::size_t i = 0; i < node.getIFDCount(); ++i)
        deepest = std::max(deepest, deepestIFD(node.getIFD(i), below));
    for (std::size_t i = 0; i < node.getFileCount(); ++i)
        deepest = std::max(deepest, deepestIFD(node.getFile(i), below));
    for (std::size_t i = 0; i < node.getTagCount(); ++i)
        deepest = std::max(deepest, deepestIFD(node.getTag(i), below));
    return deepest;
}

// Number of entries in a whole tree.
inline std::uint64_t countTags(const FileInf::TiffNode& node)
{
    std::uint64_t count = node.getKind() == FileInf::tnkTag ? 1 : 0;
    for (std::size_t i = 0; i < node.getIFDCount(); ++i)
        count += countTags(node.getIFD(i));
    for (std::size_t i = 0; i < node.getFileCount(); ++i)
        count += countTags(node.getFile(i));
    for (std::size_t i = 0; i < node.getTagCount(); ++i)
        count += countTags(node.getTag(i));
    return count;
}

} // namespace KvTest
