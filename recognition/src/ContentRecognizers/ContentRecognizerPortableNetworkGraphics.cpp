#include "recognition/src/ContentRecognizers/ContentRecognizerPortableNetworkGraphics.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

#include <cstring>

namespace ContentRecognition {


namespace {

bool isAsciiLetter(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

ContentRecognizerPortableNetworkGraphics::ContentRecognizerPortableNetworkGraphics(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPortableNetworkGraphics))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPortableNetworkGraphics::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPortableNetworkGraphics>(view);
}

std::uint64_t ContentRecognizerPortableNetworkGraphics::getSize()
{
    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctPortableNetworkGraphics).maximumSize;
    std::uint64_t position = 8;
    while (position <= limit) {
        const std::uint8_t* chunk = m_view.requireBytes(position, 8);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return position + 12;
        for (int i = 4; i < 8; ++i)
            if (!isAsciiLetter(chunk[i]))
                return 0;
        position += std::uint64_t{Utils::readBigEndian32(chunk)} + 12;
    }
    return position;
}

} // namespace ContentRecognition
