#pragma once

#include <cstdint>

namespace Utils {
class DataView;
} // namespace Utils

namespace FileInf {

// The file header of a Windows bitmap and the fields of its core (12-byte) or information
// (40-byte, and the version 4 and 5 extensions of it) header, decoded once for both the
// content recognizer and the identifier's handler.
struct BitmapHeader {
    static constexpr std::uint32_t kFileHeaderSize = 14;
    static constexpr std::uint32_t kCoreHeaderSize = 12;
    static constexpr std::uint32_t kInfoHeaderSize = 40;
    // The version 4 and 5 headers extend the information header and keep its fields
    // where they are.
    static constexpr std::uint32_t kV4HeaderSize = 108;
    static constexpr std::uint32_t kV5HeaderSize = 124;

    // Reads the file header and the header size, then the core header or the first 40
    // bytes of an information header; a header of another size leaves the image fields
    // 0. Throws Utils::DataAccessError where the view has no bytes.
    static BitmapHeader read(Utils::DataView& view);

    bool isCore() const { return headerSize == kCoreHeaderSize; }
    bool isInfo() const
    {
        return headerSize == kInfoHeaderSize || headerSize == kV4HeaderSize || headerSize == kV5HeaderSize;
    }
    // "BR" instead of "BM": bitmap data without the file header's usual meaning.
    bool raw() const { return secondSignatureByte == 'R'; }
    bool reservedZero() const { return reserved1 == 0 && reserved2 == 0; }

    std::uint8_t secondSignatureByte = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    // As stored: 32 bits in an information header, 16 bits (zero-extended) in a core one.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t horizontalPixelsPerMeter = 0;
    std::uint32_t verticalPixelsPerMeter = 0;
};

} // namespace FileInf
