/*
 * Decodes a TIFF directory entry on construction and reads its value on demand. getUnsigned,
 * getRational and getText check type and size first, then take their bytes from getData, which
 * alone chooses between the four bytes kept in the tag and the caller's view. Bytes from the view
 * are not kept, so each read needs that view again.
 */
#include "recognition/src/TiffTag.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataView.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

TiffTag::TiffTag(TiffNode& parent, TiffByteOrder byteOrder, const std::uint8_t* entry)
    : TiffNode(tnkTag, byteOrder, &parent),
      m_id(Utils::readOrdered16(entry, byteOrder)),
      m_type(Utils::readOrdered16(entry + 2, byteOrder)),
      m_count(Utils::readOrdered32(entry + 4, byteOrder)),
      m_outOfLine(false)
{
    std::memcpy(m_rawValue.data(), entry + 8, 4);
    // getByteSize() needs the type and count, which the initializer list has set by now. Two
    // SHORTs make 4 bytes and stay in the entry; three make 6, so the same four bytes are an
    // offset.
    m_outOfLine = getByteSize() > 4;
    if (m_outOfLine)
        m_valueOffset = Utils::readOrdered32(entry + 8, byteOrder);
}

TiffTag::~TiffTag() = default;

std::uint64_t TiffTag::getByteSize() const
{
    // Widened before multiplying: 0x20000001 elements of 8 bytes would come out as 8 in 32 bits.
    return static_cast<std::uint64_t>(m_count) * tiffTypeSize(m_type);
}

bool TiffTag::isWellFormed() const
{
    return m_type <= TiffType::kLast && m_count != 0 && m_count <= kTiffMaxElements;
}

const std::uint8_t* TiffTag::getData(std::uint32_t offset, std::uint32_t length, Utils::DataView& reader) const
{
    if (static_cast<std::uint64_t>(offset) + length > getByteSize())
        throw Utils::DataAccessError(getAbsoluteValueOffset() + offset, length);
    if (!m_outOfLine)
        return m_rawValue.data() + offset;
    return reader.getData(getAbsoluteValueOffset() + offset, length);
}

bool TiffTag::getUnsigned(Utils::DataView& reader, std::uint32_t& value) const
{
    std::uint32_t size = 0;
    switch (m_type) {
    case TiffType::kByte:
    case TiffType::kSByte:
        size = 1;
        break;
    case TiffType::kShort:
    case TiffType::kSShort:
        size = 2;
        break;
    case TiffType::kLong:
    case TiffType::kSLong:
        size = 4;
        break;
    default:
        return false;
    }
    // A count of 0 ends here with false; getData would throw for it.
    if (size > getByteSize())
        return false;
    const std::uint8_t* data = getData(0, size, reader);
    if (!data)
        return false;
    // Signed types keep their bit pattern: an SSHORT of -1 gives 65535.
    value = size == 1 ? data[0] : size == 2 ? Utils::readOrdered16(data, getByteOrder()) : Utils::readOrdered32(data, getByteOrder());
    return true;
}

bool TiffTag::getRational(Utils::DataView& reader, std::uint32_t& numerator, std::uint32_t& denominator) const
{
    if (m_type != TiffType::kRational && m_type != TiffType::kSRational)
        return false;
    if (getByteSize() < 8)
        return false;
    const std::uint8_t* data = getData(0, 8, reader);
    if (!data)
        return false;
    numerator = Utils::readOrdered32(data, getByteOrder());
    denominator = Utils::readOrdered32(data + 4, getByteOrder());
    return true;
}

bool TiffTag::getText(Utils::DataView& reader, std::uint32_t maximumLength, std::string& text) const
{
    if (tiffTypeSize(m_type) != 1)
        return false;
    // Elements are one byte each, so a length capped by the count stays inside the range getData
    // accepts.
    const std::uint32_t length = std::min(m_count, maximumLength);
    if (length == 0) {
        text.clear();
        return true;
    }
    const std::uint8_t* data = getData(0, length, reader);
    if (!data)
        return false;
    const auto* begin = reinterpret_cast<const char*>(data);
    const auto* zero = static_cast<const char*>(std::memchr(begin, 0, length));
    text.assign(begin, zero != nullptr ? zero : begin + length);
    return true;
}

} // namespace FileInf
