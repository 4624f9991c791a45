#include "recognition/src/FileTypeCAB.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"

#include <algorithm>

namespace FileInf {

namespace {

constexpr std::uint32_t kHeaderSize = 36;
constexpr std::uint16_t kFlagPrevious = 0x0001;
constexpr std::uint16_t kFlagNext = 0x0002;
constexpr std::uint16_t kFlagReserve = 0x0004;
// The names of the neighbouring cabinets and their disks end below this offset.
constexpr std::uint64_t kNamesEnd = 1024;
constexpr std::uint32_t kFolderEntrySize = 8;
constexpr std::uint32_t kDataBlockHeaderSize = 8;

// The offset past two zero-ended names from offset, or 0 when either has no end below
// kNamesEnd.
std::uint64_t skipNamePair(Utils::DataView& view, std::uint64_t offset)
{
    const std::uint8_t zero = 0;
    for (int name = 0; name < 2; ++name) {
        const std::uint64_t end = Utils::findInDataView(view, &zero, 1, offset, kNamesEnd);
        if (end == Utils::kNotFound)
            return 0;
        offset = end + 1;
    }
    return offset;
}

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeCAB::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeCAB>(source, fileSize, info);
}

bool FileTypeCAB::analyze()
{
    const std::uint8_t* header = requireBytes(0, kHeaderSize);
    const std::uint32_t cabinetSize = Utils::readLittleEndian32(header + 8);
    const std::uint16_t folderCount = Utils::readLittleEndian16(header + 26);
    const std::uint16_t fileCount = Utils::readLittleEndian16(header + 28);
    const std::uint16_t flags = Utils::readLittleEndian16(header + 30);

    std::uint64_t offset = kHeaderSize;
    std::uint32_t folderReserve = 0;
    std::uint32_t dataReserve = 0;
    if (flags & kFlagReserve) {
        const std::uint8_t* reserve = requireBytes(36, 4);
        folderReserve = reserve[2];
        dataReserve = reserve[3];
        offset = 40 + std::uint64_t{Utils::readLittleEndian16(reserve)};
    }
    for (const std::uint16_t flag : {kFlagPrevious, kFlagNext})
        if (flags & flag) {
            offset = skipNamePair(*this, offset);
            if (offset == 0)
                return false;
        }

    // The folders' data blocks lie inside the cabinet and do not overlap, so together
    // they span no more than the cabinet (or the file, when that is shorter). Walking more
    // than that means the folder entries point at the same blocks again and again, or
    // past the cabinet: the walk stops there instead of running on over crafted counts.
    std::uint64_t budget = std::min<std::uint64_t>(cabinetSize, getExtent());
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    for (std::uint32_t folder = 0; folder < folderCount && offset < cabinetSize; ++folder) {
        const std::uint8_t* entry = requireBytes(offset, kFolderEntrySize);
        std::uint64_t position = Utils::readLittleEndian32(entry);
        const std::uint16_t blockCount = Utils::readLittleEndian16(entry + 4);
        for (std::uint32_t block = 0; block < blockCount && position < cabinetSize; ++block) {
            const std::uint8_t* data = requireBytes(position, kDataBlockHeaderSize);
            const std::uint16_t packed = Utils::readLittleEndian16(data + 4);
            const std::uint64_t span = kDataBlockHeaderSize + std::uint64_t{dataReserve} + packed;
            if (span > budget) {
                budget = 0;
                break;
            }
            budget -= span;
            compressed += packed;
            uncompressed += Utils::readLittleEndian16(data + 6);
            position += span;
        }
        if (budget == 0)
            break;
        offset += kFolderEntrySize + std::uint64_t{folderReserve};
    }

    m_info->setCompressedSize(compressed);
    m_info->setUncompressedSize(uncompressed);
    m_info->setFileCount(fileCount);
    m_info->setDirectoryCount(folderCount);
    m_info->setEstimatedFileSize(cabinetSize);
    m_info->setFileType(ftCAB);
    return true;
}

} // namespace FileInf
