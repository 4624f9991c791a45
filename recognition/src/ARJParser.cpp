/*
 * Totals an ARJ archive's members from their headers alone, jumping over the packed data by its
 * stated size. parseBody drives the walk and calls skipExtendedHeaders after the main header and
 * after each member's basic header, since the next item can only be found from where those end.
 * hasMainHeader is a separate probe that needs no parser object and also tests the header id.
 */
#include "recognition/src/ARJParser.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/BoundedAccess.h"

namespace FileInf {

namespace {

constexpr std::uint16_t kHeaderId = 0xEA60;
constexpr std::uint32_t kMainHeaderRead = 32;
constexpr std::uint32_t kLocalHeaderRead = 34;
// These bounds apply to the stored size field, which leaves out the id, the field itself and the
// CRC.
constexpr std::uint32_t kSmallestMainHeader = 33;
constexpr std::uint32_t kLargestMainHeader = 2600;
constexpr std::uint32_t kCrcSize = 4;

constexpr std::uint8_t kTypeBinary = 0;
constexpr std::uint8_t kTypeText = 1;
constexpr std::uint8_t kTypeMainHeader = 2;
constexpr std::uint8_t kTypeDirectory = 3;

// Flags of a header that mean its members need a password: "garbled" (what arj -g sets
// in the main header and in every member's header) and the two "secured" bits.
constexpr std::uint8_t kFlagsEncrypted = 0x01 | 0x02 | 0x40;

} // namespace

ARJParser::ARJParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void ARJParser::reset()
{
    // parseBody only adds to these totals and only ever sets the flag, so values left from an
    // earlier parse would be counted again.
    m_encrypted = false;
    m_compressedSize = 0;
    m_uncompressedSize = 0;
    m_fileCount = 0;
    m_directoryCount = 0;
}

std::uint64_t ARJParser::skipExtendedHeaders(std::uint64_t offset)
{
    for (;;) {
        const std::uint16_t size = Utils::readLittleEndian16(requireWithin(*this, offset, 2));
        if (size == 0)
            return offset + 2;
        // Steps over the size field, the data and its CRC: a size of 10 at offset 42 leads to 58.
        offset += 2 + std::uint64_t{size} + kCrcSize;
    }
}

bool ARJParser::hasMainHeader(Utils::DataView& view)
{
    const std::uint8_t* main = getWithin(view, 0, kMainHeaderRead);
    if (!main)
        return false;
    const std::uint16_t mainSize = Utils::readLittleEndian16(main + 2);
    return Utils::readLittleEndian16(main) == kHeaderId && main[10] == kTypeMainHeader && main[9] <= 2 &&
           mainSize >= kSmallestMainHeader && mainSize <= kLargestMainHeader;
}

EParseResult ARJParser::parseBody()
{
    const std::uint8_t* main = requireWithin(*this, 0, kMainHeaderRead);
    const std::uint16_t mainSize = Utils::readLittleEndian16(main + 2);
    if (main[10] != kTypeMainHeader || main[9] > 2 || mainSize < kSmallestMainHeader || mainSize > kLargestMainHeader)
        return prFailed;
    if (main[8] & kFlagsEncrypted)
        m_encrypted = true;

    // With a main size of 34 the extended headers start at 4 + 34 + 4 = 42; a zero size there puts
    // the first member at 44.
    std::uint64_t offset = skipExtendedHeaders(4 + std::uint64_t{mainSize} + kCrcSize);
    bool endReached = false;
    for (;;) {
        const std::uint8_t* start = requireWithin(*this, offset, 4);
        const std::uint16_t headerSize = Utils::readLittleEndian16(start + 2);
        if (Utils::readLittleEndian16(start) != kHeaderId)
            break;
        // The end header is just the id and a zero size, with no CRC, so 4 bytes complete the
        // archive's size.
        if (headerSize == 0) {
            offset += 4;
            endReached = true;
            break;
        }
        const std::uint8_t* header = requireWithin(*this, offset, kLocalHeaderRead);
        if (header[10] == kTypeBinary || header[10] == kTypeText)
            ++m_fileCount;
        else if (header[10] == kTypeDirectory)
            ++m_directoryCount;
        // One member with such a flag marks the whole archive as encrypted.
        if (header[8] & kFlagsEncrypted)
            m_encrypted = true;
        const std::uint32_t compressedSize = Utils::readLittleEndian32(header + 16);
        m_compressedSize += compressedSize;
        m_uncompressedSize += Utils::readLittleEndian32(header + 20);
        offset = skipExtendedHeaders(offset + 4 + headerSize + kCrcSize) + compressedSize;
    }
    m_size = offset;
    return endReached && m_fileCount != 0 && m_directoryCount != 0 ? prComplete : prPartial;
}

} // namespace FileInf
