/*
 * Takes the length straight from the little-endian 32-bit field at byte 8, without walking the
 * archive.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerCabinet.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

namespace ContentRecognition {


ContentRecognizerCabinet::ContentRecognizerCabinet(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctCabinet))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerCabinet::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerCabinet>(view);
}

std::uint64_t ContentRecognizerCabinet::getSize()
{
    // A view that ends before byte 12 throws here, which counts as a rejection.
    return Utils::readLittleEndian32(m_view.requireBytes(8, 4));
}

} // namespace ContentRecognition
