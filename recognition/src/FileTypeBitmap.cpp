#include "recognition/src/FileTypeBitmap.h"

#include "recognition/src/HeaderFields.h"

namespace FileInf {

using namespace HeaderFields;

std::unique_ptr<FileTypeHandler> FileTypeBitmap::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeBitmap>(source, fileSize, info);
}

namespace {

constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// The version 4 and 5 headers extend the information header and keep its fields.
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;

// A negative height marks a bitmap stored top-down; its magnitude is the height. Done in
// unsigned arithmetic so that the most negative value has a magnitude too.
std::uint32_t magnitude(std::uint32_t signedValue)
{
    return (signedValue & 0x80000000u) ? 0u - signedValue : signedValue;
}

} // namespace

bool FileTypeBitmap::analyze()
{
    const FileTypeId type = requireBytes(1, 1)[0] == 0x52 ? 2 : 1;
    const std::uint8_t* fileHeader = requireBytes(0, 14);
    if (le16(fileHeader + 6) != 0 || le16(fileHeader + 8) != 0)
        return false;

    const std::uint32_t headerSize = le32(requireBytes(14, 4));
    if (headerSize == kCoreHeaderSize) {
        const std::uint8_t* header = requireBytes(14, kCoreHeaderSize);
        m_info->setFileType(type);
        m_info->setByteOrder(boLSB);
        m_info->setWidth(le16(header + 4));
        m_info->setHeight(le16(header + 6));
        m_info->setBitsPerPixel(le16(header + 10));
        return true;
    }
    if (headerSize == kInfoHeaderSize || headerSize == kV4HeaderSize || headerSize == kV5HeaderSize) {
        const std::uint8_t* header = requireBytes(14, headerSize);
        m_info->setFileType(type);
        m_info->setByteOrder(boLSB);
        m_info->setWidth(le32(header + 4));
        m_info->setHeight(magnitude(le32(header + 8)));
        m_info->setBitsPerPixel(le16(header + 14));
        m_info->setHorizontalPixelsPerMeter(le32(header + 24));
        m_info->setVerticalPixelsPerMeter(le32(header + 28));
        return true;
    }
    return false;
}

} // namespace FileInf
