#include "recognition/src/ContentRecognizers/ContentRecognizerPhotoShopData.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

#include <algorithm>
#include <limits>

namespace ContentRecognition {


namespace {

// Sinar CS1 images are Photoshop documents of exactly these lengths.
constexpr std::uint64_t kCS1Sizes[] = {12582980, 33292868, 44390468};
constexpr std::uint32_t kCountsPerRead = 2048;

// a × b, or the largest value when the product does not fit 64 bits.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

ContentRecognizerPhotoShopData::ContentRecognizerPhotoShopData(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPhotoShopData))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPhotoShopData::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPhotoShopData>(view);
}

std::uint64_t ContentRecognizerPhotoShopData::getSize()
{
    m_fileType = FileInf::ftPSD;
    const std::uint8_t* header = m_view.requireBytes(0, 26);
    const std::uint32_t channels = Utils::readBigEndian16(header + 12);
    const std::uint32_t height = Utils::readBigEndian32(header + 14);
    const std::uint32_t width = Utils::readBigEndian32(header + 18);
    const std::uint32_t depth = Utils::readBigEndian16(header + 22);

    std::uint64_t position = 26;
    for (int section = 0; section < 3; ++section)
        position += 4 + std::uint64_t{Utils::readBigEndian32(m_view.requireBytes(position, 4))};
    const std::uint16_t compression = Utils::readBigEndian16(m_view.requireBytes(position, 2));
    position += 2;

    std::uint64_t size = 0;
    if (compression == 0) {
        // Saturating rather than wrapping: a hostile header must not wrap to a small size.
        const std::uint64_t pixels = saturatingProduct(saturatingProduct(depth / 8, width),
                                                       saturatingProduct(height, channels));
        size = saturatingSum(position, pixels);
    } else if (compression == 1) {
        const std::uint32_t rows = channels * height;
        const std::uint64_t limit = contentTypeRecordAt(ctPhotoShopData).maximumSize;
        // The row counts alone reach past the type's maximum: no accepted size is possible.
        if (position + 2 * std::uint64_t{rows} > limit)
            return position + 2 * std::uint64_t{rows};
        std::uint32_t sum = 0;
        std::uint32_t done = 0;
        while (done < rows) {
            const std::uint32_t count = std::min(rows - done, kCountsPerRead);
            const std::uint8_t* counts = m_view.requireBytes(position, count * 2);
            for (std::uint32_t i = 0; i < count; ++i)
                sum += Utils::readBigEndian16(counts + 2 * i);
            position += 2 * std::uint64_t{count};
            done += count;
        }
        size = position + sum;
    } else {
        return 0;
    }
    if (std::find(std::begin(kCS1Sizes), std::end(kCS1Sizes), size) != std::end(kCS1Sizes))
        m_fileType = FileInf::ftCS1;
    return size;
}

} // namespace ContentRecognition
