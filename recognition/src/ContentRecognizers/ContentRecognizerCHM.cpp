/*
 * Follows the 64-bit offset stored at byte 56 to a header section and returns the file length
 * declared there.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerCHM.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

namespace ContentRecognition {


ContentRecognizerCHM::ContentRecognizerCHM(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctCHM))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerCHM::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerCHM>(view);
}

std::uint64_t ContentRecognizerCHM::getSize()
{
    const std::uint64_t section = Utils::readLittleEndian64(m_view.requireBytes(56, 8));
    // The file length stands 8 bytes into the first header section.
    if (section > ~std::uint64_t{0} - 8)
        return 0;
    // The check above keeps section + 8 from wrapping to a small offset; an offset past the data
    // makes requireBytes throw, which rejects the candidate.
    return Utils::readLittleEndian64(m_view.requireBytes(section + 8, 8));
}

} // namespace ContentRecognition
