/*
 * Recognizes QuickTake pictures by a four-byte signature, which also decides whether the picture
 * size is read from the file or fixed. The file length is worked out only when plSize is
 * requested, after model and size are set. It comes from a trailer offset if there is one,
 * otherwise from a length stored near a marker.
 */
#include "recognition/src/QTKParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"

#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint64_t kDataMarkerStart = 560;
constexpr std::uint64_t kDataMarkerEnd = 576;
constexpr std::uint8_t kDataMarker[4] = {0x7F, 0xFF, 0x7F, 0xFF};
// What a file without a trailer offset holds besides its picture data.
constexpr std::uint64_t kFixedPart = 700;

} // namespace

void QTKParser::reset()
{
    m_width = 0;
    m_height = 0;
    m_brand.clear();
    m_model.clear();
}

EParseResult QTKParser::parseBody()
{
    const std::uint8_t* signature = requireBytes(0, 4);
    if (std::memcmp(signature, "qktk", 4) == 0) {
        m_brand = "Apple";
        m_model = "QuickTake 100";
        m_height = Utils::readBigEndian16(requireBytes(544, 2));
        m_width = Utils::readBigEndian16(requireBytes(546, 2));
    } else if (std::memcmp(signature, "qktn", 4) == 0) {
        m_brand = "Apple";
        m_model = require<std::uint8_t>(5) != 0 ? "QuickTake 200" : "QuickTake 150";
        m_width = 640;
        m_height = 480;
    } else {
        return prFailed;
    }
    if ((m_level & plSize) == 0)
        return prComplete;
    return measure();
}

EParseResult QTKParser::measure()
{
    const std::uint64_t trailer = Utils::readBigEndian32(requireBytes(8, 4));
    if (trailer != 0) {
        // The trailer's first 12 bytes end with the length of what follows: a trailer at 1000
        // holding 50 gives 1062.
        m_size = trailer + 12 + Utils::readBigEndian32(requireBytes(trailer + 8, 4));
        return prComplete;
    }
    const std::uint64_t marker = Utils::findInDataView(*this, kDataMarker, sizeof kDataMarker, kDataMarkerStart, kDataMarkerEnd);
    // Brand, model and picture size are already set, so only the length is missing.
    if (marker == Utils::kNotFound)
        return prPartial;
    m_size = Utils::readBigEndian32(requireBytes(marker + 6, 4)) + kFixedPart;
    return prComplete;
}

} // namespace FileInf
