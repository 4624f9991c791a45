#pragma once

#include <cstdint>

namespace FileInf {

// Byte order of a TIFF structure: 1 little-endian ("II"), 2 big-endian ("MM"), 0 while no
// header has been read. Readers treat every value other than 1 as big-endian.
using TiffByteOrder = std::uint32_t;
inline constexpr TiffByteOrder tboNone = 0;
inline constexpr TiffByteOrder tboIntel = 1;
inline constexpr TiffByteOrder tboMotorola = 2;

// How a parsed structure begins; recorded on the root of each tree.
using TiffSignatureKind = std::uint32_t;
inline constexpr TiffSignatureKind tskHeaderless = 1;      // first IFD given by the caller
inline constexpr TiffSignatureKind tskIntel = 2;           // 49 49 2A 00
inline constexpr TiffSignatureKind tskMotorola = 3;        // 4D 4D 00 2A
inline constexpr TiffSignatureKind tskOlympusIntel = 4;    // "IIRO" or "IIRS"
inline constexpr TiffSignatureKind tskOlympusMotorola = 5; // "MMOR"
inline constexpr TiffSignatureKind tskPanasonic = 6;       // 49 49 55 00

using TiffNodeKind = std::uint32_t;
inline constexpr TiffNodeKind tnkFile = 0;
inline constexpr TiffNodeKind tnkIFD = 1;
inline constexpr TiffNodeKind tnkTag = 2;

// Entry data type codes of TIFF 6.0 and TIFF/EP.
namespace TiffType {
inline constexpr std::uint16_t kByte = 1;
inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kRational = 5;
inline constexpr std::uint16_t kSByte = 6;
inline constexpr std::uint16_t kUndefined = 7;
inline constexpr std::uint16_t kSShort = 8;
inline constexpr std::uint16_t kSLong = 9;
inline constexpr std::uint16_t kSRational = 10;
inline constexpr std::uint16_t kFloat = 11;
inline constexpr std::uint16_t kDouble = 12;
inline constexpr std::uint16_t kIfd = 13;
inline constexpr std::uint16_t kLast = 13;
} // namespace TiffType

// Tag ids the structure reader itself acts on.
namespace TiffTagId {
inline constexpr std::uint16_t kEmbeddedJpeg = 0x002E;
inline constexpr std::uint16_t kStripOffsets = 0x0111;
inline constexpr std::uint16_t kStripByteCounts = 0x0117;
inline constexpr std::uint16_t kTileOffsets = 0x0144;
inline constexpr std::uint16_t kTileByteCounts = 0x0145;
inline constexpr std::uint16_t kSubIFDs = 0x014A;
inline constexpr std::uint16_t kJpegInterchangeFormat = 0x0201;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 0x0202;
inline constexpr std::uint16_t kExifIFD = 0x8769;
inline constexpr std::uint16_t kGpsIFD = 0x8825;
inline constexpr std::uint16_t kPrivateIFD = 0x888A;
inline constexpr std::uint16_t kMakerNote = 0x927C;
inline constexpr std::uint16_t kInteroperabilityIFD = 0xA005;
} // namespace TiffTagId

// Largest entry count an IFD may have, and largest element count of one entry.
inline constexpr std::uint32_t kTiffMaxEntries = 1023;
inline constexpr std::uint32_t kTiffMaxElements = 0x7FFFFFF;

// Byte size of one element of a data type; 1 for codes outside 1..13.
constexpr std::uint32_t tiffTypeSize(std::uint16_t type)
{
    switch (type) {
    case TiffType::kShort:
    case TiffType::kSShort:
        return 2;
    case TiffType::kLong:
    case TiffType::kSLong:
    case TiffType::kFloat:
    case TiffType::kIfd:
        return 4;
    case TiffType::kRational:
    case TiffType::kSRational:
    case TiffType::kDouble:
        return 8;
    default:
        return 1;
    }
}

} // namespace FileInf
