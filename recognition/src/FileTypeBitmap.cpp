#include "recognition/src/FileTypeBitmap.h"

#include "recognition/src/BitmapHeader.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeBitmap::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeBitmap>(source, fileSize, info);
}

namespace {

// A negative height marks a bitmap stored top-down; its magnitude is the height. Done in
// unsigned arithmetic so that the most negative value has a magnitude too.
std::uint32_t magnitude(std::uint32_t signedValue)
{
    return (signedValue & 0x80000000u) ? 0u - signedValue : signedValue;
}

} // namespace

bool FileTypeBitmap::analyze()
{
    const BitmapHeader header = BitmapHeader::read(*this);
    if (!header.reservedZero())
        return false;
    const FileTypeId type = header.raw() ? ftBMPRaw : ftBMP;
    if (header.isCore()) {
        m_info->setFileType(type);
        m_info->setByteOrder(boLSB);
        m_info->setWidth(header.width);
        m_info->setHeight(header.height);
        m_info->setBitsPerPixel(header.bitCount);
        return true;
    }
    if (header.isInfo()) {
        // The whole header, extensions included, must be there.
        requireBytes(BitmapHeader::kFileHeaderSize, header.headerSize);
        m_info->setFileType(type);
        m_info->setByteOrder(boLSB);
        m_info->setWidth(header.width);
        m_info->setHeight(magnitude(header.height));
        m_info->setBitsPerPixel(header.bitCount);
        m_info->setHorizontalPixelsPerMeter(header.horizontalPixelsPerMeter);
        m_info->setVerticalPixelsPerMeter(header.verticalPixelsPerMeter);
        return true;
    }
    return false;
}

} // namespace FileInf
