#include "recognition/src/ContentRecognizers/ContentRecognizerMusicalInstrumentDigitalInterface.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

#include <cstring>

namespace ContentRecognition {


ContentRecognizerMusicalInstrumentDigitalInterface::ContentRecognizerMusicalInstrumentDigitalInterface(
    Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMusicalInstrumentDigitalInterface))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMusicalInstrumentDigitalInterface::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMusicalInstrumentDigitalInterface>(view);
}

std::uint64_t ContentRecognizerMusicalInstrumentDigitalInterface::getSize()
{
    const std::uint32_t tracks = Utils::readBigEndian16(m_view.requireBytes(10, 2));
    std::uint64_t position = 14;
    if (tracks == 0)
        return position;
    for (std::uint32_t count = 0; count < tracks; ++count) {
        const std::uint8_t* chunk = m_view.requireBytes(position, 8);
        if (std::memcmp(chunk, "MTrk", 4) != 0)
            return position;
        position += std::uint64_t{Utils::readBigEndian32(chunk + 4)} + 8;
    }
    return position;
}

} // namespace ContentRecognition
