/*
 * Reads a little-endian directory of 16-byte entries and takes picture size and camera from the
 * block that a META entry points to. A file without such an entry is still identified, only
 * without size and camera.
 */
#include "recognition/src/FileTypeSinarIA.h"

#include "core/src/ByteOrder.h"

#include <cstring>
#include <string>
#include <string_view>

namespace FileInf {

namespace {

constexpr std::uint32_t kMaxEntries = 64;
constexpr std::uint64_t kDirectory = 12;
constexpr std::uint32_t kEntrySize = 16;
constexpr std::uint32_t kMetaSize = 96;
constexpr std::size_t kCameraText = 20;
constexpr std::size_t kCameraTextEnd = 84;

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeSinarIA::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeSinarIA>(source, fileSize, info);
}

bool FileTypeSinarIA::analyze()
{
    const std::uint8_t* header = requireBytes(0, 12);
    const std::uint32_t count = Utils::readLittleEndian32(header + 4);
    if (count > kMaxEntries)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries follow the 12-byte header directly, so entry 3 lies at 12 + 48 = 60.
        const std::uint8_t* entry = requireBytes(kDirectory + std::uint64_t{kEntrySize} * i, kEntrySize);
        // The name sits at offset 8 of the entry and the block's file offset at 0. The loop goes
        // on after a match, so a later META entry overwrites the size.
        if (std::memcmp(entry + 8, "META", 4) != 0)
            continue;
        const std::uint32_t blockOffset = Utils::readLittleEndian32(entry);
        const std::uint8_t* meta = requireBytes(blockOffset, kMetaSize);
        m_info->setWidth(Utils::readLittleEndian16(meta + 84));
        m_info->setHeight(Utils::readLittleEndian16(meta + 86));
        m_info->setBitsPerPixel(24);
        const auto* textStart = reinterpret_cast<const char*>(meta + kCameraText);
        std::string_view camera(textStart, kCameraTextEnd - kCameraText);
        // The text field spans bytes 20 to 83. Without a zero byte, find() returns npos and all 64
        // characters are kept.
        camera = camera.substr(0, camera.find('\0'));
        const std::size_t space = camera.find(' ');
        // The first space parts brand from model: "Abc 12 X" gives "Abc" and "12 X". Text without
        // a space is all model.
        if (space != std::string_view::npos) {
            m_info->setDeviceBrand(std::string(camera.substr(0, space)));
            m_info->setDeviceModel(std::string(camera.substr(space + 1)));
        } else {
            m_info->setDeviceModel(std::string(camera));
        }
    }
    m_info->setFileType(ftIA);
    m_info->setByteOrder(boLSB);
    return true;
}

} // namespace FileInf
