/*
 * Decodes the start of a Windows bitmap into a BitmapHeader value. The 14-byte file header is read
 * first, then the 32-bit size behind it, and that size alone decides in which layout the image
 * fields are read. Values are handed on as stored without being judged, and the first signature
 * byte is not looked at.
 */
#include "recognition/src/BitmapHeader.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataView.h"

namespace FileInf {

namespace {

// Field offsets inside the 14-byte file header.
constexpr std::uint32_t kSignature = 1;
constexpr std::uint32_t kFileSize = 2;
constexpr std::uint32_t kReserved1 = 6;
constexpr std::uint32_t kReserved2 = 8;
constexpr std::uint32_t kDataOffset = 10;

// Field offsets inside the core header (from its size field).
constexpr std::uint32_t kCoreWidth = 4;
constexpr std::uint32_t kCoreHeight = 6;
constexpr std::uint32_t kCorePlanes = 8;
constexpr std::uint32_t kCoreBitCount = 10;

// Field offsets inside the information header (from its size field).
constexpr std::uint32_t kInfoWidth = 4;
constexpr std::uint32_t kInfoHeight = 8;
constexpr std::uint32_t kInfoPlanes = 12;
constexpr std::uint32_t kInfoBitCount = 14;
constexpr std::uint32_t kInfoCompression = 16;
constexpr std::uint32_t kInfoHorizontalResolution = 24;
constexpr std::uint32_t kInfoVerticalResolution = 28;

} // namespace

BitmapHeader BitmapHeader::read(Utils::DataView& view)
{
    BitmapHeader header;
    const std::uint8_t* file = view.requireBytes(0, kFileHeaderSize);
    // The fields are copied out before the next request, because a view's pointer need not outlive
    // it.
    header.secondSignatureByte = file[kSignature];
    header.fileSize = Utils::readLittleEndian32(file + kFileSize);
    header.reserved1 = Utils::readLittleEndian16(file + kReserved1);
    header.reserved2 = Utils::readLittleEndian16(file + kReserved2);
    header.dataOffset = Utils::readLittleEndian32(file + kDataOffset);
    // Requested by itself, since its value sets how much more must be present: 26 bytes in all for
    // a core header, 54 for an information header, 18 for another size.
    header.headerSize = Utils::readLittleEndian32(view.requireBytes(kFileHeaderSize, 4));

    if (header.isCore()) {
        const std::uint8_t* core = view.requireBytes(kFileHeaderSize, kCoreHeaderSize);
        header.width = Utils::readLittleEndian16(core + kCoreWidth);
        header.height = Utils::readLittleEndian16(core + kCoreHeight);
        header.planes = Utils::readLittleEndian16(core + kCorePlanes);
        header.bitCount = Utils::readLittleEndian16(core + kCoreBitCount);
    } else if (header.isInfo()) {
        const std::uint8_t* info = view.requireBytes(kFileHeaderSize, kInfoHeaderSize);
        header.width = Utils::readLittleEndian32(info + kInfoWidth);
        // A top-down bitmap's negative height keeps its bit pattern: -100 reads as 4294967196.
        header.height = Utils::readLittleEndian32(info + kInfoHeight);
        header.planes = Utils::readLittleEndian16(info + kInfoPlanes);
        header.bitCount = Utils::readLittleEndian16(info + kInfoBitCount);
        header.compression = Utils::readLittleEndian32(info + kInfoCompression);
        header.horizontalPixelsPerMeter = Utils::readLittleEndian32(info + kInfoHorizontalResolution);
        header.verticalPixelsPerMeter = Utils::readLittleEndian32(info + kInfoVerticalResolution);
    }
    return header;
}

} // namespace FileInf
