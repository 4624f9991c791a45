/*
 * Reads the 7-byte screen descriptor behind the 6-byte signature and fills the record from it,
 * with type, byte order and depth as constants; a view without those bytes ends the attempt by
 * exception.
 */
#include "recognition/src/FileTypeGIF.h"

#include "core/src/ByteOrder.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeGIF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeGIF>(source, fileSize, info);
}

bool FileTypeGIF::analyze()
{
    const std::uint8_t* screen = requireBytes(6, 7);
    m_info->setFileType(ftGIF);
    m_info->setByteOrder(boLSB);
    m_info->setWidth(Utils::readLittleEndian16(screen));
    m_info->setHeight(Utils::readLittleEndian16(screen + 2));
    // Colour tables hold 24-bit entries whatever their size.
    m_info->setBitsPerPixel(24);
    return true;
}

} // namespace FileInf
