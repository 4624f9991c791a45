/*
 * Decodes the fixed header of a Photoshop document and finds its image data by hopping over three
 * length-prefixed sections whose contents are not examined. The fields filled in this way are
 * enough to compute where raw data ends without going back to the view. For row-counted data, the
 * counts starting at imageData can be summed instead. A separate check matches a file length
 * against a short fixed list.
 */
#include "recognition/src/PhotoshopHeader.h"

#include "core/src/ByteOrder.h"
#include "core/src/CheckedArithmetic.h"
#include "core/src/DataView.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace FileInf {

namespace {

// Field offsets inside the 26-byte header.
constexpr std::uint32_t kHeaderSize = 26;
constexpr std::uint32_t kChannels = 12;
constexpr std::uint32_t kRows = 14;
constexpr std::uint32_t kColumns = 18;
constexpr std::uint32_t kDepth = 22;
// Colour mode data, image resources, layers and masks: each a 32-bit length and its bytes.
constexpr int kSectionCount = 3;

constexpr std::uint64_t kCS1Lengths[] = {12582980, 33292868, 44390468};
constexpr std::uint32_t kCountsPerRead = 2048;

using Utils::saturatingAdd;
using Utils::saturatingMultiply;

} // namespace

PhotoshopHeader PhotoshopHeader::read(Utils::DataView& view)
{
    const std::uint8_t* bytes = view.requireBytes(0, kHeaderSize);
    PhotoshopHeader header;
    header.channels = Utils::readBigEndian16(bytes + kChannels);
    header.rows = Utils::readBigEndian32(bytes + kRows);
    header.columns = Utils::readBigEndian32(bytes + kColumns);
    header.depth = Utils::readBigEndian16(bytes + kDepth);

    // Three 32-bit lengths cannot carry a 64-bit position past its end.
    std::uint64_t position = kHeaderSize;
    // The added 4 is the length field itself, so three empty sections still advance 12 bytes: the
    // compression word is then at 38 and imageData is 40.
    for (int section = 0; section < kSectionCount; ++section)
        position += 4 + std::uint64_t{Utils::readBigEndian32(view.requireBytes(position, 4))};
    header.compression = Utils::readBigEndian16(view.requireBytes(position, 2));
    header.imageData = position + 2;
    return header;
}

std::uint64_t PhotoshopHeader::rawImageEnd() const
{
    // For example, depth 16, 100 columns, 50 rows and 3 channels give 200 × 150 = 30000 bytes
    // after imageData.
    const std::uint64_t pixels = saturatingMultiply(saturatingMultiply(depth / 8, columns), saturatingMultiply(rows, channels));
    return saturatingAdd(imageData, pixels);
}

std::uint64_t sumPhotoshopRowCounts(Utils::DataView& view, std::uint64_t offset, std::uint64_t entries)
{
    std::uint64_t sum = 0;
    for (std::uint64_t done = 0; done < entries;) {
        // 5000 entries are read as 2048, 2048 and 904; zero entries return 0 without touching the
        // view.
        const auto batch = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries - done, kCountsPerRead));
        const std::uint8_t* data = view.requireBytes(offset, batch * 2);
        for (std::uint32_t i = 0; i < batch; ++i)
            sum += Utils::readBigEndian16(data + 2 * i);
        offset += 2 * std::uint64_t{batch};
        done += batch;
    }
    return sum;
}

bool isSinarCS1Length(std::uint64_t length)
{
    return std::find(std::begin(kCS1Lengths), std::end(kCS1Lengths), length) != std::end(kCS1Lengths);
}

} // namespace FileInf
