#include "recognition/src/ContentRecognizers/ContentRecognizerKodakCommonInfoRAW.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerKodakCommonInfoRAW::ContentRecognizerKodakCommonInfoRAW(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctKodakCommonInfoRAW))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerKodakCommonInfoRAW::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerKodakCommonInfoRAW>(view);
}

std::uint64_t ContentRecognizerKodakCommonInfoRAW::getSize()
{
    const std::uint8_t* header = m_view.requireBytes(84, 8);
    const std::uint64_t headerSize = Utils::readLittleEndian16(header);
    const std::uint64_t width = Utils::readLittleEndian16(header + 4);
    const std::uint64_t height = Utils::readLittleEndian16(header + 6);
    // At most 65535 + 65535², so 64 bits hold it without overflow; a length the type's
    // maximum does not allow is refused by the analyzer.
    return headerSize + width * height;
}

} // namespace ContentRecognition
