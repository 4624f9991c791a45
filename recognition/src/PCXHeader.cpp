/*
 * Decodes the fixed fields of a PCX header and judges whether their values fit together as an
 * image. read only copies fields out and accepts any values, so plausible has to be asked
 * separately; mayStartWith makes the same version, encoding and depth tests on raw bytes before a
 * whole header is read.
 */
#include "recognition/src/PCXHeader.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataView.h"

namespace FileInf {

namespace {

// Field offsets inside the header.
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kEncoding = 2;
constexpr std::uint32_t kBitsPerPlane = 3;
constexpr std::uint32_t kXMin = 4;
constexpr std::uint32_t kYMin = 6;
constexpr std::uint32_t kXMax = 8;
constexpr std::uint32_t kYMax = 10;
constexpr std::uint32_t kPlanes = 65;
constexpr std::uint32_t kBytesPerLine = 66;

constexpr std::uint8_t kRunLengthEncoding = 1;

bool versionKnown(std::uint8_t version)
{
    // Version 1 is the gap in the range and is refused.
    return version == 0 || (version >= 2 && version <= 5);
}

bool bitsPerPlaneKnown(std::uint8_t bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

} // namespace

PCXHeader PCXHeader::read(Utils::DataView& view)
{
    const std::uint8_t* bytes = view.requireBytes(0, kSize);
    PCXHeader header;
    header.version = bytes[kVersion];
    header.encoding = bytes[kEncoding];
    header.bitsPerPlane = bytes[kBitsPerPlane];
    header.xMin = Utils::readLittleEndian16(bytes + kXMin);
    header.yMin = Utils::readLittleEndian16(bytes + kYMin);
    // Stored low byte first: 7F 02 is 639, which with an xMin of 0 makes a width of 640.
    header.xMax = Utils::readLittleEndian16(bytes + kXMax);
    header.yMax = Utils::readLittleEndian16(bytes + kYMax);
    header.planes = bytes[kPlanes];
    header.bytesPerLine = Utils::readLittleEndian16(bytes + kBytesPerLine);
    return header;
}

bool PCXHeader::plausible() const
{
    const bool planesKnown = planes == 1 || planes == 3 || planes == 4;
    return versionKnown(version) && encoding == kRunLengthEncoding && bitsPerPlaneKnown(bitsPerPlane) && planesKnown;
}

// Reads head[1] to head[3]. The plane count is at byte 65, out of reach here, so a header that
// passes can still fail plausible.
bool PCXHeader::mayStartWith(const std::uint8_t* head)
{
    return versionKnown(head[kVersion]) && head[kEncoding] == kRunLengthEncoding &&
           bitsPerPlaneKnown(head[kBitsPerPlane]);
}

} // namespace FileInf
