/*
 * Checks a bitmap's headers for plausibility and measures the file from them without looking at
 * the pixels. Both verify and getSize read the header afresh, so neither depends on the other
 * having run. A declared file size wins; only when it is 0 is the length computed from the
 * picture's dimensions.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerBitmap.h"

#include "recognition/src/BitmapHeader.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

bool isBitCount(std::uint16_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
}

// A core header's signed 16-bit value, widened with its sign.
std::uint32_t signExtended16(std::uint32_t value)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
}

} // namespace

ContentRecognizerBitmap::ContentRecognizerBitmap(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctBitmap))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerBitmap::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerBitmap>(view);
}

bool ContentRecognizerBitmap::verify()
{
    const FileInf::BitmapHeader header = FileInf::BitmapHeader::read(m_view);
    if (!header.reservedZero())
        return false;
    // A declared size of 0 passes here, because getSize then computes the length itself.
    if (header.fileSize != 0 && header.dataOffset >= header.fileSize)
        return false;
    if (header.isCore())
        return header.planes == 1 && isBitCount(header.bitCount);
    if (header.isInfo())
        return header.planes == 1 && isBitCount(header.bitCount) && header.compression == 0;
    return false;
}

std::uint64_t ContentRecognizerBitmap::getSize()
{
    const FileInf::BitmapHeader header = FileInf::BitmapHeader::read(m_view);
    // Set before any size is known, so the type stands even when 0 is returned below.
    m_fileType = header.raw() ? FileInf::ftBMPRaw : FileInf::ftBMP;
    if (header.fileSize != 0)
        return header.fileSize;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (header.isInfo()) {
        width = header.width;
        height = header.height;
    } else if (header.isCore()) {
        width = signExtended16(header.width);
        height = signExtended16(header.height);
    } else {
        return 0;
    }
    // Rows are padded to 4 bytes: 10 pixels of 24 bits give (240 + 31) / 32 = 8 words, so 32
    // bytes.
    const std::uint32_t bitCount = header.bitCount;
    // 32-bit arithmetic that wraps: a negative height gives a huge size, which the
    // type's maximum rejects.
    const std::uint32_t rowBytes = ((bitCount * width + 31) / 32) * 4;
    return rowBytes * height + header.dataOffset;
}

} // namespace ContentRecognition
