#pragma once

#include "recognition/src/TiffNode.h"

#include <array>
#include <cstdint>
#include <string>

namespace Utils {
class DataView;
}

namespace FileInf {

// One 12-byte IFD entry, decoded in the byte order of its structure. Values are not
// copied: a value of at most 4 bytes lives in the entry itself (raw value), a larger one
// is fetched on demand through the view of the parser that read the tree.
class TiffTag : public TiffNode {
public:
    TiffTag(TiffNode& parent, TiffByteOrder byteOrder, const std::uint8_t* entry);
    ~TiffTag() override;

    std::uint16_t getId() const { return m_id; }
    std::uint16_t getType() const { return m_type; }
    std::uint32_t getCount() const { return m_count; }
    // Whether the value lies outside the entry (count × element size above 4).
    bool isOutOfLine() const { return m_outOfLine; }
    // count × element size, without wrapping.
    std::uint64_t getByteSize() const;
    // Type within 1..13 and an element count within 1..0x7FFFFFF.
    bool isWellFormed() const;
    std::uint32_t getValueOffset() const { return m_valueOffset; }
    std::uint64_t getAbsoluteValueOffset() const { return m_valueOffset + getBaseOffset(); }
    const std::array<std::uint8_t, 4>& getRawValue() const { return m_rawValue; }

    // length bytes of the value from offset on, or null when the view cannot supply them.
    // Throws Utils::DataAccessError when the range runs past the value's byte size. The
    // pointer is valid until the next read through the view.
    const std::uint8_t* getData(std::uint32_t offset, std::uint32_t length, Utils::DataView& reader) const;
    // The first element of a BYTE, SBYTE, SHORT, SSHORT, LONG or SLONG value.
    bool getUnsigned(Utils::DataView& reader, std::uint32_t& value) const;
    // The first element of a RATIONAL or SRATIONAL value.
    bool getRational(Utils::DataView& reader, std::uint32_t& numerator, std::uint32_t& denominator) const;
    // Up to maximumLength bytes of a value of one-byte elements, cut at the first zero
    // byte. Leaves text alone and answers false for other types or unreadable bytes.
    bool getText(Utils::DataView& reader, std::uint32_t maximumLength, std::string& text) const;

private:
    std::uint16_t m_id;
    std::uint16_t m_type;
    std::uint32_t m_count;
    bool m_outOfLine;
    std::uint32_t m_valueOffset = 0;
    std::array<std::uint8_t, 4> m_rawValue;
};

} // namespace FileInf
