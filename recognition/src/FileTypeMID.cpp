#include "recognition/src/FileTypeMID.h"

#include "core/src/ByteOrder.h"

#include <cstring>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMID::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMID>(source, fileSize, info);
}

bool FileTypeMID::analyze()
{
    const std::uint8_t* header = requireBytes(0, 14);
    std::uint64_t position = std::uint64_t{Utils::readBigEndian32(header + 4)} + 8;
    const std::uint32_t trackCount = Utils::readBigEndian16(header + 10);

    // At most 65535 chunk headers; a header the file cannot give ends the attempt.
    for (std::uint32_t track = 0; track < trackCount; ++track) {
        const std::uint8_t* chunk = requireBytes(position, 8);
        if (std::memcmp(chunk, "MTrk", 4) != 0)
            break;
        // In 64 bits: a length near 2^32 must not wrap back onto the same chunk.
        position += std::uint64_t{Utils::readBigEndian32(chunk + 4)} + 8;
    }

    m_info->setFileType(ftMID);
    m_info->setByteOrder(boMSB);
    m_info->setAudioChannels(trackCount);
    m_info->setEstimatedFileSize(position);
    return true;
}

} // namespace FileInf
