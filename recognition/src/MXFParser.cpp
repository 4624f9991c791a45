#include "recognition/src/MXFParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"
#include "core/src/Guid.h"
#include "core/src/LogEntry.h"

#include <cstring>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/MXFParser";

constexpr std::uint8_t kLabel[4] = {0x06, 0x0E, 0x2B, 0x34};
constexpr std::uint32_t kKeySize = 16;
// The header partition pack's footer partition offset: after the key, a 4-byte length,
// two 16-bit versions, the KAG size and two 64-bit partition offsets.
constexpr std::uint64_t kFooterOffsetField = 44;
constexpr std::uint32_t kMaxLengthBytes = 8;

bool startsWithLabel(const std::uint8_t* key)
{
    return std::memcmp(key, kLabel, sizeof kLabel) == 0;
}

} // namespace

MXFParser::MXFParser(Utils::DataView& source) : Parser(source)
{
}

void MXFParser::reset()
{
    m_properties.reset();
}

EParseResult MXFParser::parseBody()
{
    m_size = walkFrom(findWalkStart());
    m_fileType = ftMXF;
    return prComplete;
}

std::uint64_t MXFParser::findWalkStart()
{
    const std::uint8_t* field = getData(kFooterOffsetField, 8);
    if (field == nullptr)
        return 0;
    // A footer beyond 4 GB is past what the backward search is meant for: the walk from
    // the start measures such a file item by item.
    const std::uint64_t footerOffset = Utils::readBigEndian64(field);
    if (footerOffset == 0 || footerOffset > std::numeric_limits<std::uint32_t>::max())
        return 0;
    const std::uint8_t* key = getData(footerOffset, kKeySize);
    if ((key != nullptr && startsWithLabel(key)) || footerOffset <= kSearchWindow)
        return 0;

    // The pointer leads to no key (the file is cut short, or its tail overwritten): the
    // first label in the highest window below it that holds one. Windows wholly past the
    // end of the view hold nothing and are passed over without reading.
    const std::uint64_t extent = getExtent();
    std::uint64_t windowStart = footerOffset - kSearchWindow;
    std::uint64_t searched = 0;
    for (;;) {
        if (windowStart < extent) {
            if (searched >= m_searchLimit)
                return 0;
            searched += kSearchWindow;
            const std::uint64_t hit =
                Utils::findInDataView(*this, kLabel, sizeof kLabel, windowStart, windowStart + kSearchWindow);
            if (hit != Utils::kNotFound)
                return hit;
        }
        if (windowStart <= kSearchWindow)
            return 0;
        windowStart -= kSearchWindow;
    }
}

std::uint64_t MXFParser::walkFrom(std::uint64_t pos)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Every item advances the walk by at least 17 bytes.
    for (;;) {
        const std::uint8_t* item = getData(pos, kKeySize + 1);
        if (item == nullptr || !startsWithLabel(item))
            break;
        const std::uint8_t lengthByte = item[kKeySize];
        std::uint64_t advance = kKeySize + 1;
        if ((lengthByte & 0x80) == 0) {
            KV_LOG(kLogTag, Log::kDebug) << "Chunk at 0x" << std::hex << pos << " size 0x"
                                         << static_cast<std::uint32_t>(lengthByte);
            advance += lengthByte;
        } else {
            const std::uint32_t lengthBytes = lengthByte & 0x7Fu;
            if (lengthBytes > kMaxLengthBytes)
                break;
            Utils::Guid tag;
            std::memcpy(tag.bytes.data(), item, kKeySize);
            std::uint64_t length = 0;
            if (lengthBytes > 0) {
                const std::uint8_t* raw = getData(pos + kKeySize + 1, lengthBytes);
                if (raw == nullptr)
                    break;
                for (std::uint32_t i = 0; i < lengthBytes; ++i)
                    length = length << 8 | raw[i];
            }
            KV_LOG(kLogTag, Log::kDebug) << "Chunk at 0x" << std::hex << pos << " size 0x" << length << " Tag "
                                         << tag;
            advance += lengthBytes;
            // A length that would wrap past the end of the address space ends the walk.
            if (length > kMax - advance)
                break;
            advance += length;
        }
        if (advance > kMax - pos)
            break;
        pos += advance;
    }
    return pos;
}

} // namespace FileInf
