/*
 * Takes the length stated in the header, not the real file size, and looks it up in a table of
 * cameras to learn model and picture size.
 */
#include "recognition/src/FileTypeDC2.h"

#include "core/src/ByteOrder.h"

namespace FileInf {

namespace {


// The cameras wrote pictures of fixed lengths; the length tells the model and size.
struct DC2Camera {
    std::uint32_t fileLength;
    const char* model;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitsPerPixel;
};

constexpr DC2Camera kCameras[] = {
    {62464, "DC20", 249, 242, 4},
    {124928, "DC20", 501, 242, 8},
    {1652736, "DCS200", 1536, 1024, 8},
};

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeDC2::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeDC2>(source, fileSize, info);
}

bool FileTypeDC2::analyze()
{
    // Without 0xFFFF at byte 28 nothing is written to the record.
    if (Utils::readLittleEndian16(requireBytes(28, 2)) != 0xFFFF)
        return false;
    const std::uint32_t length = Utils::readLittleEndian32(requireBytes(6, 4));
    m_info->setByteOrder(boLSB);
    m_info->setEstimatedFileSize(length);
    // A length not in the table is still reported as DC2 with its size, only without camera and
    // dimensions; 62464, for one, gives 249 by 242 at 4 bits per pixel.
    for (const DC2Camera& camera : kCameras) {
        if (camera.fileLength != length)
            continue;
        m_info->setDeviceBrand("Kodak");
        m_info->setDeviceModel(camera.model);
        m_info->setWidth(camera.width);
        m_info->setHeight(camera.height);
        m_info->setBitsPerPixel(camera.bitsPerPixel);
        break;
    }
    m_info->setFileType(ftDC2);
    return true;
}

} // namespace FileInf
