#include "recognition/src/FileTypePhotoshop.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"

#include <algorithm>
#include <limits>

namespace FileInf {

namespace {

// Sinar CS1 images are Photoshop documents of exactly these lengths.
constexpr std::uint64_t kCS1Lengths[] = {12582980, 33292868, 44390468};
constexpr std::uint32_t kCountsPerRead = 2048;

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

std::unique_ptr<FileTypeHandler> FileTypePhotoshop::create(Utils::DataView& source, std::uint64_t fileSize,
                                                           FileInfo* info)
{
    return std::make_unique<FileTypePhotoshop>(source, fileSize, info);
}

bool FileTypePhotoshop::analyze()
{
    const std::uint8_t* header = requireBytes(0, 26);
    const std::uint32_t channels = Utils::readBigEndian16(header + 12);
    const std::uint32_t rows = Utils::readBigEndian32(header + 14);
    const std::uint32_t columns = Utils::readBigEndian32(header + 18);
    const std::uint32_t depth = Utils::readBigEndian16(header + 22);

    std::uint64_t position = 26;
    for (int section = 0; section < 3; ++section) // colour mode data, image resources, layers and masks
        position += 4 + std::uint64_t{Utils::readBigEndian32(requireBytes(position, 4))};
    const std::uint16_t compression = Utils::readBigEndian16(requireBytes(position, 2));
    position += 2;

    // The end of the image data only tells a CS1 image from a Photoshop document.
    std::uint64_t end = position;
    if (compression == 0) {
        const std::uint64_t pixels = saturatingProduct(saturatingProduct(depth / 8, columns),
                                                       saturatingProduct(rows, channels));
        end = saturatingSum(position, pixels);
    } else if (compression == 1) {
        const std::uint64_t counts = std::uint64_t{channels} * rows;
        // Row byte counts that run past the view cannot be read; refuse at once instead of
        // reading up to that point first.
        const std::uint64_t extent = getExtent();
        if (position > extent || 2 * counts > extent - position)
            throw Utils::DataAccessError(position, std::numeric_limits<std::uint32_t>::max());
        std::uint64_t sum = 0;
        for (std::uint64_t done = 0; done < counts;) {
            const auto batch = static_cast<std::uint32_t>(std::min<std::uint64_t>(counts - done, kCountsPerRead));
            const std::uint8_t* data = requireBytes(position, batch * 2);
            for (std::uint32_t i = 0; i < batch; ++i)
                sum += Utils::readBigEndian16(data + 2 * i);
            position += 2 * std::uint64_t{batch};
            done += batch;
        }
        end = position + sum;
    }

    const bool cs1 = std::find(std::begin(kCS1Lengths), std::end(kCS1Lengths), end) != std::end(kCS1Lengths);
    if (cs1)
        m_info->setDeviceBrand("Sinar");
    m_info->setFileType(cs1 ? ftCS1 : ftPSD);
    m_info->setByteOrder(boMSB);
    m_info->setWidth(columns);
    m_info->setHeight(rows);
    m_info->setBitsPerPixel(channels * depth);
    return true;
}

} // namespace FileInf
