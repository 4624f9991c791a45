/*
 * Accepts a picture by two FF bytes at offsets 28 and 29, and takes its length from a header
 * field.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerKodakDC2.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerKodakDC2::ContentRecognizerKodakDC2(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctKodakDC2))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerKodakDC2::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerKodakDC2>(view);
}

bool ContentRecognizerKodakDC2::verify()
{
    const std::uint8_t* header = m_view.requireBytes(0, 32);
    return header[28] == 0xFF && header[29] == 0xFF;
}

std::uint64_t ContentRecognizerKodakDC2::getSize()
{
    // Little-endian and returned as it stands: the bytes 00 10 02 00 give 0x21000, or 135168.
    return Utils::readLittleEndian32(m_view.requireBytes(6, 4));
}

} // namespace ContentRecognition
