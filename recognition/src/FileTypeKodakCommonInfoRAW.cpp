/*
 * Takes width and height as little-endian 16-bit values at offsets 88 and 90 and sets the other
 * fields to constants. The format is settled by the signature match before analyze runs. A view
 * without those four bytes ends the attempt by exception.
 */
#include "recognition/src/FileTypeKodakCommonInfoRAW.h"

#include "core/src/ByteOrder.h"

namespace FileInf {

namespace {
}

std::unique_ptr<FileTypeHandler> FileTypeKodakCommonInfoRAW::create(Utils::DataView& source, std::uint64_t fileSize,
                                                                    FileInfo* info)
{
    return std::make_unique<FileTypeKodakCommonInfoRAW>(source, fileSize, info);
}

bool FileTypeKodakCommonInfoRAW::analyze()
{
    const std::uint8_t* size = requireBytes(88, 4);
    m_info->setWidth(Utils::readLittleEndian16(size));
    m_info->setHeight(Utils::readLittleEndian16(size + 2));
    m_info->setBitsPerPixel(24);
    m_info->setByteOrder(boLSB);
    m_info->setDeviceBrand("Kodak");
    m_info->setFileType(ftKodakCommonInfoRAW);
    return true;
}

} // namespace FileInf
