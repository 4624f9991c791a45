#include "recognition/src/WMFParser.h"

#include "core/src/ByteOrder.h"

#include <cmath>
#include <cstdlib>

namespace FileInf {

namespace {

constexpr std::uint32_t kEnhancedHeaderSize = 88;
constexpr std::uint32_t kPlaceableHeaderSize = 22;
constexpr std::uint32_t kStandardHeaderSize = 18;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint8_t kEnhancedSignature[4] = {0x20, 0x45, 0x4D, 0x46}; // " EMF"

std::int32_t signed32(const std::uint8_t* data)
{
    return static_cast<std::int32_t>(Utils::readLittleEndian32(data));
}

std::int16_t signed16(const std::uint8_t* data)
{
    return static_cast<std::int16_t>(Utils::readLittleEndian16(data));
}

// The distance between two inclusive bounds less one, as the picture size is counted
// here; 64-bit so that bounds at opposite ends of the 32-bit range cannot overflow, and
// 0 rather than a wrapped value for an empty extent.
std::uint32_t enhancedExtent(std::int32_t low, std::int32_t high)
{
    const std::int64_t distance = std::llabs(std::int64_t{high} - low);
    return distance == 0 ? 0 : static_cast<std::uint32_t>(distance - 1);
}

// Logical units of a placeable metafile's box in pixels at 96 per inch, rounded.
std::uint32_t placeablePixels(std::int16_t low, std::int16_t high, std::uint16_t unitsPerInch)
{
    const double distance = std::fabs(double(high) - double(low));
    return static_cast<std::uint32_t>(std::floor(distance * 96.0 / unitsPerInch + 0.5));
}

} // namespace

void WMFParser::reset()
{
    m_width = 0;
    m_height = 0;
}

EParseResult WMFParser::parseBody()
{
    if (require<std::uint8_t>(0) == 1)
        return parseEnhanced();
    if (Utils::readLittleEndian32(requireBytes(0, 4)) != kPlaceableKey)
        return prFailed;
    return parsePlaceable();
}

EParseResult WMFParser::parseEnhanced()
{
    const std::uint8_t* header = requireBytes(0, kEnhancedHeaderSize);
    for (int i = 0; i < 4; ++i)
        if (header[40 + i] != kEnhancedSignature[i])
            return prFailed;
    m_width = enhancedExtent(signed32(header + 8), signed32(header + 16));
    m_height = enhancedExtent(signed32(header + 12), signed32(header + 20));
    m_size = Utils::readLittleEndian32(header + 48);
    m_fileType = ftEMF;
    return prComplete;
}

EParseResult WMFParser::parsePlaceable()
{
    const std::uint8_t* header = requireBytes(0, kPlaceableHeaderSize);
    const std::uint16_t unitsPerInch = Utils::readLittleEndian16(header + 14);
    if (unitsPerInch != 0) {
        m_width = placeablePixels(signed16(header + 6), signed16(header + 10), unitsPerInch);
        m_height = placeablePixels(signed16(header + 8), signed16(header + 12), unitsPerInch);
    }
    const std::uint8_t* standard = requireBytes(kPlaceableHeaderSize, kStandardHeaderSize);
    // The standard header counts 16-bit words; 64-bit so that the doubling cannot wrap.
    const std::uint64_t words = Utils::readLittleEndian32(standard + 6);
    m_size = 2 * words + kPlaceableHeaderSize;
    m_fileType = ftWMF;
    return prComplete;
}

} // namespace FileInf
