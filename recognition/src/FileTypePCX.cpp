#include "recognition/src/FileTypePCX.h"

#include "core/src/ByteOrder.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypePCX::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypePCX>(source, fileSize, info);
}

bool FileTypePCX::analyze()
{
    const std::uint8_t* header = requireBytes(0, 128);
    const std::uint32_t bitsPerPlane = header[3];
    if (bitsPerPlane != 1 && bitsPerPlane != 2 && bitsPerPlane != 4 && bitsPerPlane != 8)
        return false;
    const std::uint32_t planes = header[65];
    if (planes != 1 && planes != 3 && planes != 4)
        return false;

    // The window is inclusive; a maximum below its minimum wraps around as stored.
    const std::uint32_t xMin = Utils::readLittleEndian16(header + 4);
    const std::uint32_t yMin = Utils::readLittleEndian16(header + 6);
    const std::uint32_t xMax = Utils::readLittleEndian16(header + 8);
    const std::uint32_t yMax = Utils::readLittleEndian16(header + 10);
    const std::uint32_t width = xMax - xMin + 1u;
    const std::uint32_t height = yMax - yMin + 1u;
    m_info->setFileType(ftPCX);
    m_info->setByteOrder(boLSB);
    m_info->setWidth(width);
    m_info->setHeight(height);
    m_info->setBitsPerPixel(planes * bitsPerPlane);
    return true;
}

} // namespace FileInf
