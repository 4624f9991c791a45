/*
 * Recognises a Paint Shop Pro image by its signature and measures it by walking the chain of
 * blocks behind it, collecting dimensions and creator data on the way. parseBody drives the walk
 * and hands a block's offset to one of two readers, which fill result fields but never move the
 * walk. getInRange answers null for a header that does not fit, and that ends a chain normally.
 */
#include "recognition/src/PSPParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "recognition/src/FieldBytes.h"

#include <algorithm>
#include <cstring>
#include <ios>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/PSPParser";
constexpr std::uint8_t kSignature[32] = {'P', 'a', 'i', 'n', 't', ' ', 'S', 'h', 'o', 'p', ' ', 'P', 'r', 'o', ' ', 'I',
                                         'm', 'a', 'g', 'e', ' ', 'F', 'i', 'l', 'e', '\n', 0x1A, 0, 0, 0, 0, 0};
constexpr std::uint64_t kFirstBlock = 36;
constexpr std::uint32_t kBlockHeaderSize = 14;
constexpr std::uint32_t kFieldHeaderSize = 10;
constexpr std::uint32_t kImageAttributesSize = 38;
constexpr std::uint8_t kBlockMarker[4] = {'~', 'B', 'K', 0};
constexpr std::uint8_t kFieldMarker[4] = {'~', 'F', 'L', 0};
// A second length this large whose first byte is "~" is the next block's marker: the
// block header has the short 10-byte layout.
constexpr std::uint32_t kShortHeaderThreshold = 0x100000;

enum BlockType : std::uint16_t { kImageAttributesBlock = 0, kCreatorBlock = 1 };
enum CreatorField : std::uint16_t {
    kTitleField = 0,
    kCreationDateField = 1,
    kModificationDateField = 2,
    kArtistField = 3,
    kCopyrightField = 4,
    kDescriptionField = 5,
};

} // namespace

void PSPParser::reset()
{
    // Parser::parse calls this before parseBody, so a field left out here would carry its value
    // over into the next parse's results.
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 0;
    m_title.clear();
    m_artist.clear();
    m_copyright.clear();
    m_description.clear();
    m_creationTime = 0;
    m_modificationTime = 0;
}

const std::uint8_t* PSPParser::getInRange(std::uint64_t offset, std::uint32_t size)
{
    const std::uint64_t length = getEnd() - getBegin();
    // The size is compared with what remains after offset, because offset + size could wrap
    // around.
    if (offset > length || size > length - offset)
        return nullptr;
    return getData(offset, size);
}

EParseResult PSPParser::parseBody()
{
    const std::uint8_t* start = requireBytes(0, 36);
    if (std::memcmp(start, kSignature, sizeof kSignature) != 0)
        return prFailed;

    std::uint64_t position = kFirstBlock;
    // Every block moves the walk on by at least 11 bytes and a header must lie inside the
    // range, so the walk ends.
    for (;;) {
        // All 14 bytes are needed even for a short header, since bytes 10 to 13 decide which
        // layout this is.
        const std::uint8_t* header = getInRange(position, kBlockHeaderSize);
        if (header == nullptr || std::memcmp(header, kBlockMarker, sizeof kBlockMarker) != 0)
            break;
        const std::uint16_t type = Utils::readLittleEndian16(header + 4);
        const std::uint32_t firstLength = Utils::readLittleEndian32(header + 6);
        const std::uint32_t secondLength = Utils::readLittleEndian32(header + 10);
        KV_LOG(kLogTag, Log::kDebug) << "At 0x" << std::hex << position << " BlockType 0x" << type << " IDCL 0x"
                                     << firstLength << " TBL 0x" << secondLength;
        // The next block's marker read as a little-endian number is 0x004B427E, well above the
        // threshold. Taken for a length, it would throw the walk millions of bytes off.
        const bool shortHeader = header[10] == '~' && secondLength > kShortHeaderThreshold;
        const std::uint32_t length = shortHeader ? firstLength : std::max(firstLength, secondLength);

        if (type == kImageAttributesBlock)
            readImageAttributes(position);
        else if (type == kCreatorBlock)
            readCreatorFields(position);

        if (length == 0)
            break;
        // Both layouts advance by 10 plus the length, so with a 14-byte header the length counts
        // from the second length field: a block at 36 with lengths 4 and 42 puts the next one at
        // 88.
        position += kFieldHeaderSize + std::uint64_t{length};
    }
    m_size = position;
    m_fileType = ftPSP;
    return prComplete;
}

void PSPParser::readImageAttributes(std::uint64_t block)
{
    // Missing bytes throw here, so truncated attributes fail the whole parse, whereas a truncated
    // creator block merely loses fields.
    const std::uint8_t* attributes = requireBytes(block + kBlockHeaderSize, kImageAttributesSize);
    m_width = Utils::readLittleEndian32(attributes);
    m_height = Utils::readLittleEndian32(attributes + 4);
    m_bitsPerPixel = Utils::readLittleEndian16(attributes + 19);
}

void PSPParser::readCreatorFields(std::uint64_t block)
{
    const std::uint64_t rangeLength = getEnd() - getBegin();
    std::uint64_t field = block + kFieldHeaderSize;
    for (;;) {
        const std::uint8_t* header = getInRange(field, kFieldHeaderSize);
        if (header == nullptr || std::memcmp(header, kFieldMarker, sizeof kFieldMarker) != 0)
            break;
        const std::uint16_t type = Utils::readLittleEndian16(header + 4);
        const std::uint32_t length = Utils::readLittleEndian32(header + 6);
        const std::uint64_t data = field + kFieldHeaderSize;
        const bool present = data <= rangeLength && length <= rangeLength - data;
        std::string* text = nullptr;
        Utils::Time* time = nullptr;
        switch (type) {
        case kTitleField: text = &m_title; break;
        case kArtistField: text = &m_artist; break;
        case kCopyrightField: text = &m_copyright; break;
        case kDescriptionField: text = &m_description; break;
        case kCreationDateField: time = &m_creationTime; break;
        case kModificationDateField: time = &m_modificationTime; break;
        default: break;
        }
        // A text that runs past the range is left out rather than cut short; a repeated field
        // replaces the earlier text.
        if (text != nullptr && present)
            *text = std::string(upToFirstZero(readFieldBytes(*this, data, length, rangeLength)));
        if (time != nullptr) {
            // A date needs four readable bytes, whatever length the field declares. It is
            // converted before the multiplication because a 32-bit product would wrap from 4295
            // seconds on.
            if (const std::uint8_t* seconds = getInRange(data, 4))
                *time = Utils::Time{Utils::readLittleEndian32(seconds)} * 1000000;
        }
        // Even an empty field advances by its 10 header bytes, so the loop cannot stall.
        field = data + length;
    }
}

} // namespace FileInf
