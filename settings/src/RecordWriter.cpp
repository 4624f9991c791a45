/*
 * Encodes each field into bytes by shifting, which makes the output independent of the machine's
 * byte order, and sends it through writeExact. The write methods check a text's length but not its
 * content, so callers need isStorableText and isStorableName beforehand to be sure it reads back
 * unchanged. A failed write can leave part of a record in the stream.
 */
#include "settings/src/RecordWriter.h"

#include "core/src/SequentialOutStream.h"

#include <algorithm>
#include <limits>

namespace OEM {

bool RecordWriter::writeExact(const void* buffer, std::size_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        // The stream takes 32-bit counts, so a larger size_t count is split instead of being
        // truncated by the cast.
        const auto chunk = static_cast<std::uint32_t>(
            std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
        if (m_out.write(bytes, chunk) != chunk)
            return false;
        bytes += chunk;
        count -= chunk;
    }
    return true;
}

bool RecordWriter::writeU8(std::uint8_t value)
{
    return writeExact(&value, 1);
}

bool RecordWriter::writeU16(std::uint16_t value)
{
    // 0x1234 is written as 0x12, 0x34.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return writeExact(b, sizeof b);
}

bool RecordWriter::writeU32(std::uint32_t value)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return writeExact(b, sizeof b);
}

bool RecordWriter::writeU64(std::uint64_t value)
{
    // The high half goes first to keep all eight bytes big-endian.
    return writeU32(static_cast<std::uint32_t>(value >> 32)) && writeU32(static_cast<std::uint32_t>(value));
}

bool RecordWriter::writeLittleEndian32(std::uint32_t value)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return writeExact(b, sizeof b);
}

bool RecordWriter::writeLittleEndian64(std::uint64_t value)
{
    // Here the low half goes first, matching the byte order inside each half.
    return writeLittleEndian32(static_cast<std::uint32_t>(value)) &&
           writeLittleEndian32(static_cast<std::uint32_t>(value >> 32));
}

bool RecordWriter::writeText16(std::string_view text)
{
    // Checked before the cast below, which would turn a length of 65536 into 0.
    if (text.size() > kMaxTextLength)
        return false;
    return writeU16(static_cast<std::uint16_t>(text.size())) && writeExact(text.data(), text.size());
}

bool RecordWriter::writeNameText(const std::string& name, const std::string& annotation)
{
    // Without an annotation no "|" is written, and the reader then clears its annotation.
    if (annotation.empty())
        return writeText16(name);
    std::string text;
    text.reserve(name.size() + 1 + annotation.size());
    text.append(name).append(1, '|').append(annotation);
    return writeText16(text);
}

bool RecordWriter::isStorableText(std::string_view text)
{
    return text.size() <= kMaxTextLength && text.find('\0') == std::string_view::npos;
}

bool RecordWriter::isStorableName(std::string_view name, std::string_view annotation, bool mayBeEmpty)
{
    if (name.empty() && !mayBeEmpty)
        return false;
    if (name.find('|') != std::string_view::npos || !isStorableText(name) || !isStorableText(annotation))
        return false;
    // Both parts share one 16-bit length: 40000 and 30000 bytes pass singly, but make 70001 with
    // the "|".
    const std::size_t total = name.size() + (annotation.empty() ? 0 : 1 + annotation.size());
    return total <= kMaxTextLength;
}

} // namespace OEM
