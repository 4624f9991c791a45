/*
 * Measures an image by skipping its first segment and searching for the end-of-image marker, up to
 * the type's maximum size.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerNikonNDF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"
#include "core/src/FindInDataView.h"

namespace ContentRecognition {

namespace {
constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};
} // namespace

ContentRecognizerNikonNDF::ContentRecognizerNikonNDF(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctNikonNDF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerNikonNDF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerNikonNDF>(view);
}

std::uint64_t ContentRecognizerNikonNDF::getSize()
{
    const std::uint64_t limit = contentTypeRecordAt(ctNikonNDF).maximumSize;
    // The length at 4 counts its own two bytes, so 16 there starts the search at 20. An FF D9
    // inside the first segment is thus not taken for the end.
    const std::uint64_t start = std::uint64_t{Utils::readBigEndian16(m_view.requireBytes(4, 2))} + 4;
    const std::uint64_t found = Utils::findInDataView(m_view, kEndOfImage, 2, start, limit);
    return found == Utils::kNotFound ? 0 : found + 2;
}

} // namespace ContentRecognition
