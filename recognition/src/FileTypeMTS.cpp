#include "recognition/src/FileTypeMTS.h"

#include <algorithm>

namespace FileInf {

namespace {
constexpr std::uint8_t kSyncByte = 0x47;
} // namespace

std::unique_ptr<FileTypeHandler> FileTypeMTS::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMTS>(source, fileSize, info);
}

bool FileTypeMTS::isSyncByte(std::uint64_t offset)
{
    return requireBytes(offset, 1)[0] == kSyncByte;
}

bool FileTypeMTS::analyze()
{
    std::uint64_t start = 0;
    if (!isSyncByte(0)) {
        if (!isSyncByte(4))
            return false;
        start = 4;
    }

    std::uint64_t stride = 0;
    for (std::uint32_t i = 0; i <= kMaxPrefix; ++i) {
        if (isSyncByte(start + kPacketSize + i)) {
            stride = kPacketSize + i;
            break;
        }
    }
    if (stride == 0)
        return false;

    // A file shorter than the packets checked passes when every packet it holds carries
    // its sync byte; the bytes after its end are not part of it.
    const std::uint64_t length = std::min(m_fileSize, getExtent());
    std::uint64_t packets = kPacketsChecked;
    if (length < start + (kPacketsChecked - 1) * stride + 1) {
        packets = length > start ? (length - start - 1) / stride + 1 : 0;
        if (packets < kMinimumPackets)
            return false;
    }
    for (std::uint64_t k = 0; k < packets; ++k)
        if (!isSyncByte(start + k * stride))
            return false;

    m_info->setFileType(ftMTS);
    return true;
}

} // namespace FileInf
