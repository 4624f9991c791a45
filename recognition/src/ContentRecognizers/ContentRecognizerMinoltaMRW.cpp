/*
 * Computes the length from header fields alone, all big-endian, without reading the pixel data.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerMinoltaMRW.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerMinoltaMRW::ContentRecognizerMinoltaMRW(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctMinoltaMRW))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMinoltaMRW::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMinoltaMRW>(view);
}

std::uint64_t ContentRecognizerMinoltaMRW::getSize()
{
    const std::uint8_t* header = m_view.requireBytes(0, 33);
    const std::uint64_t dataOffset = Utils::readBigEndian32(header + 4);
    const std::uint64_t rows = Utils::readBigEndian16(header + 24);
    const std::uint64_t columns = Utils::readBigEndian16(header + 26);
    const std::uint64_t bits = header[32];
    // The offset at 4 counts from byte 8, hence the last term. Bits round up to whole bytes: 3 x 3
    // pixels of 12 bits are 108 bits, so 14 bytes. The 64-bit operands keep the product from
    // overflowing.
    return (bits * rows * columns + 7) / 8 + dataOffset + 8;
}

} // namespace ContentRecognition
