#include "recognition/src/FileTypePNG.h"

#include "core/src/ByteOrder.h"

#include <cstring>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypePNG::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypePNG>(source, fileSize, info);
}

bool FileTypePNG::analyze()
{
    const std::uint8_t* chunkHeader = requireBytes(8, 8);
    if (std::memcmp(chunkHeader + 4, "IHDR", 4) != 0)
        return false;
    const std::uint8_t* ihdr = requireBytes(16, 13);
    m_info->setFileType(ftPNG);
    m_info->setByteOrder(boMSB);
    m_info->setWidth(Utils::readBigEndian32(ihdr));
    m_info->setHeight(Utils::readBigEndian32(ihdr + 4));
    // The bit depth per sample as stored, not multiplied by the samples per pixel.
    m_info->setBitsPerPixel(ihdr[8]);
    return true;
}

} // namespace FileInf
