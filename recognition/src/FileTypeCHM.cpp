/*
 * Follows the offset at byte 56 to the first header section and reports the length stated there,
 * whatever the real file size is.
 */
#include "recognition/src/FileTypeCHM.h"

#include "core/src/ByteOrder.h"

#include <limits>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeCHM::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeCHM>(source, fileSize, info);
}

bool FileTypeCHM::analyze()
{
    const std::uint64_t sectionOffset = Utils::readLittleEndian64(requireBytes(56, 8));
    // Keeps the + 8 below from wrapping: 2^64 - 4 would become 4 and read near the file's start.
    if (sectionOffset > std::numeric_limits<std::uint64_t>::max() - 8)
        return false;
    // The first header section holds the file length after its 8-byte preamble.
    const std::uint64_t statedLength = Utils::readLittleEndian64(requireBytes(sectionOffset + 8, 8));
    m_info->setFileType(ftCHM);
    m_info->setEstimatedFileSize(statedLength);
    return true;
}

} // namespace FileInf
