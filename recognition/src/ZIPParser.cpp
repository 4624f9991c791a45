#include "recognition/src/ZIPParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "recognition/src/BoundedAccess.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/ZIPParser";

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64LocatorSize = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSizeInZip64Extra = 0xFFFFFFFF;

constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint32_t kLongestName = 2048;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

constexpr std::string_view kLocalHeaderBytes("PK\x03\x04", 4);
constexpr std::string_view kCentralHeaderBytes("PK\x01\x02", 4);

struct MemberType {
    const char* name;
    FileTypeId type;
};

// Lower-cased member names that make a ZIP archive a document of its own kind.
constexpr MemberType kMemberTypes[] = {
    {"word/document.xml", ftDOCX},
    {"ppt/presentation.xml", ftPPTX},
    {"xl/workbook.xml", ftXLSX},
    {"meta-inf/manifest.mf", ftJAR},
};

} // namespace

ZIPParser::ZIPParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void ZIPParser::reset()
{
    m_encrypted = false;
    m_compressedSize = 0;
    m_uncompressedSize = 0;
    m_fileCount = 0;
    m_directoryCount = 0;
}

EParseResult ZIPParser::parseBody()
{
    m_fileType = ftZIP;
    const std::uint64_t offset = walkLocalHeaders();
    if (offset == 0)
        return prFailed;
    return walkCentralDirectory(offset);
}

std::uint64_t ZIPParser::walkLocalHeaders()
{
    std::uint64_t offset = 0;
    for (;;) {
        const std::uint8_t* header = requireWithin(*this, offset, kLocalHeaderSize);
        const std::uint32_t nameLength = Utils::readLittleEndian16(header + 26);
        if (Utils::readLittleEndian32(header) != kLocalHeaderSignature || nameLength > kLongestName)
            return offset;
        const std::uint16_t flags = Utils::readLittleEndian16(header + 6);
        std::uint64_t compressedSize = Utils::readLittleEndian32(header + 18);
        std::uint64_t uncompressedSize = Utils::readLittleEndian32(header + 22);
        const std::uint32_t extraLength = Utils::readLittleEndian16(header + 28);
        if (compressedSize == kSizeInZip64Extra || uncompressedSize == kSizeInZip64Extra)
            readZip64Sizes(offset + kLocalHeaderSize + nameLength, extraLength, compressedSize, uncompressedSize);
        if (flags & kFlagEncrypted)
            m_encrypted = true;
        m_compressedSize += compressedSize;
        m_uncompressedSize += uncompressedSize;

        std::string name;
        if (nameLength != 0) {
            const auto* bytes = reinterpret_cast<const char*>(requireWithin(*this, offset + kLocalHeaderSize, nameLength));
            name.assign(bytes, strnlen(bytes, nameLength)); // the name ends at its first zero byte
        }
        KV_LOG(kLogTag, Log::kDebug) << "FileName " << name;
        const std::string lowered = Utils::utf8ToLower(name);
        for (const MemberType& member : kMemberTypes)
            if (lowered == member.name) {
                m_fileType = member.type;
                break;
            }
        if (!name.empty() && name.back() == '/')
            ++m_directoryCount;
        else
            ++m_fileCount;

        offset += kLocalHeaderSize + nameLength + extraLength;
        // A 64-bit size could wrap the offset round to bytes already walked; data that
        // runs past the view fails like the header after it would.
        if (compressedSize > getExtent() - std::min(offset, getExtent()))
            throw Utils::DataAccessError(offset, kLocalHeaderSize);
        if (flags & kFlagDataDescriptor)
            offset = skipStreamedData(offset, compressedSize, name == "content.xml");
        else
            offset += compressedSize;
    }
}

void ZIPParser::readZip64Sizes(std::uint64_t offset, std::uint32_t length, std::uint64_t& compressedSize,
                               std::uint64_t& uncompressedSize)
{
    // Sizes that do not fit 32 bits (or were not known when the header was written)
    // stand in the ZIP64 extra field: the uncompressed size, then the compressed size.
    const std::uint64_t end = offset + length;
    while (end - offset >= 4) {
        const std::uint8_t* field = requireWithin(*this, offset, 4);
        const std::uint16_t id = Utils::readLittleEndian16(field);
        const std::uint16_t size = Utils::readLittleEndian16(field + 2);
        if (size > end - offset - 4)
            return;
        if (id == kZip64ExtraId && size >= 16) {
            const std::uint8_t* sizes = requireWithin(*this, offset + 4, 16);
            uncompressedSize = Utils::readLittleEndian64(sizes);
            compressedSize = Utils::readLittleEndian64(sizes + 8);
            return;
        }
        offset += 4 + std::uint64_t{size};
    }
}

std::uint64_t ZIPParser::skipStreamedData(std::uint64_t offset, std::uint64_t compressedSize, bool isContentXml)
{
    if (compressedSize != 0) {
        // The sizes are known after all: the data descriptor follows the data, with or
        // without its signature.
        offset += compressedSize;
        const bool signed_ = Utils::readLittleEndian32(requireWithin(*this, offset, 4)) == kDataDescriptorSignature;
        return offset + (signed_ ? 16 : 12);
    }

    // Sizes unknown: an empty or tiny member's descriptor may stand at once; otherwise
    // the data runs to the next local header, or to the central directory after the last
    // member. Whichever comes first ends it, so a following archive's first local header
    // is never taken for one of this archive's members.
    if (Utils::readLittleEndian32(requireWithin(*this, offset, 4)) == kDataDescriptorSignature)
        offset += 16;
    else if (Utils::readLittleEndian32(requireWithin(*this, offset + 2, 4)) == kDataDescriptorSignature)
        offset += 18;
    else
        offset += 12;
    if (isContentXml)
        m_fileType = ftSXC;
    const FirstMatch next = findFirstOf(*this, {kLocalHeaderBytes, kCentralHeaderBytes}, offset, getExtent());
    return next.found() ? next.offset : offset;
}

EParseResult ZIPParser::walkCentralDirectory(std::uint64_t offset)
{
    const std::uint8_t* record = requireWithin(*this, offset, kCentralHeaderSize);
    if (Utils::readLittleEndian32(record) != kCentralHeaderSignature) {
        m_size = offset;
        return prPartial;
    }
    while (record && Utils::readLittleEndian32(record) == kCentralHeaderSignature) {
        offset += kCentralHeaderSize + std::uint64_t{Utils::readLittleEndian16(record + 28)} +
                  Utils::readLittleEndian16(record + 30) + Utils::readLittleEndian16(record + 32);
        // A directory that ends too close to the end of the view for another full record
        // is not an error: the end record is looked for all the same.
        record = getWithin(*this, offset, kCentralHeaderSize);
    }
    // Archives with ZIP64 members may put a ZIP64 end record and its locator between the
    // directory and the end record.
    if (const std::uint8_t* zip64 = getWithin(*this, offset, 12);
        zip64 && Utils::readLittleEndian32(zip64) == kZip64EndRecordSignature) {
        const std::uint64_t recordSize = Utils::readLittleEndian64(zip64 + 4);
        const std::uint64_t locator = offset + 12 + recordSize;
        if (recordSize <= getExtent() && getWithin(*this, locator, kZip64LocatorSize) &&
            Utils::readLittleEndian32(getWithin(*this, locator, 4)) == kZip64LocatorSignature)
            offset = locator + kZip64LocatorSize;
    }
    const std::uint8_t* end = getWithin(*this, offset, kEndRecordSize);
    if (end && Utils::readLittleEndian32(end) == kEndRecordSignature) {
        m_size = offset + kEndRecordSize + Utils::readLittleEndian16(end + 20);
        return prComplete;
    }
    m_size = offset;
    return prPartial;
}

} // namespace FileInf
