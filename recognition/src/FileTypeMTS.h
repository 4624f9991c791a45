#pragma once

#include "recognition/src/FileTypeHandler.h"

#include <cstdint>

namespace FileInf {

// MPEG transport streams: 188-byte packets, or packets with a prefix of their own (the
// 4-byte time code of M2TS), recognised by their sync bytes alone. Its signature group
// matches every file, so the test must be strict: 200 packets in a row, or every packet
// of a shorter file (at least kMinimumPackets).
class FileTypeMTS : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static constexpr std::uint32_t kPacketSize = 188;
    static constexpr std::uint32_t kMaxPrefix = 19;
    static constexpr std::uint32_t kPacketsChecked = 200;
    static constexpr std::uint32_t kMinimumPackets = 5;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;

private:
    bool isSyncByte(std::uint64_t offset);
};

} // namespace FileInf
