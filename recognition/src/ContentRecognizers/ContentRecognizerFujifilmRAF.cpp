/*
 * Computes the length of a raw image from big-endian fields in its header, without walking the
 * data behind them.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerFujifilmRAF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"
#include "core/src/FindInDataView.h"

namespace ContentRecognition {

namespace {
constexpr std::uint8_t kJPEGStart[3] = {0xFF, 0xD8, 0xFF};
} // namespace

ContentRecognizerFujifilmRAF::ContentRecognizerFujifilmRAF(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctFujifilmRAF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerFujifilmRAF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerFujifilmRAF>(view);
}

std::uint64_t ContentRecognizerFujifilmRAF::getSize()
{
    const std::uint8_t* raw = m_view.requireBytes(100, 8);
    // 64-bit sums: offsets near the top of the 32-bit range must not wrap to a short file.
    std::uint64_t size = std::uint64_t{Utils::readBigEndian32(raw)} + Utils::readBigEndian32(raw + 4);
    // Bytes 132 to 135 lie inside the searched range, so they count as a further length only when
    // no JPEG start is found there. With 1000 and 500 at offset 100 the size is 1500; 200 at 132
    // makes it 1700.
    if (Utils::findInDataView(m_view, kJPEGStart, sizeof kJPEGStart, 108, 136) == Utils::kNotFound)
        size += Utils::readBigEndian32(m_view.requireBytes(132, 4));
    return size;
}

} // namespace ContentRecognition
