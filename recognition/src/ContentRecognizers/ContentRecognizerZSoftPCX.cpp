#include "recognition/src/ContentRecognizers/ContentRecognizerZSoftPCX.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

namespace ContentRecognition {


namespace {

constexpr std::uint32_t kHeaderSize = 128;
constexpr std::uint32_t kWindow = 128;
constexpr std::uint8_t kPaletteMarker = 0x0C;
constexpr std::uint64_t kPaletteBytes = 769; // the marker and 256 RGB triples

} // namespace

ContentRecognizerZSoftPCX::ContentRecognizerZSoftPCX(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctZSoftPCX))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerZSoftPCX::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerZSoftPCX>(view);
}

bool ContentRecognizerZSoftPCX::verify()
{
    const std::uint8_t* header = m_view.requireBytes(0, kHeaderSize);
    const std::uint8_t version = header[1];
    const std::uint8_t bits = header[3];
    const std::uint8_t planes = header[65];
    return (version == 0 || (version >= 2 && version <= 5)) && header[2] == 1 &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8) && (planes == 1 || planes == 3 || planes == 4);
}

std::uint64_t ContentRecognizerZSoftPCX::getSize()
{
    const std::uint8_t* header = m_view.requireBytes(0, kHeaderSize);
    const std::uint32_t bytesPerLine = Utils::readLittleEndian16(header + 66);
    const std::uint32_t lines = static_cast<std::uint32_t>(Utils::readLittleEndian16(header + 10)) - Utils::readLittleEndian16(header + 6) + 1;
    const std::uint8_t planes = header[65];
    const std::uint8_t bits = header[3];
    const std::uint32_t total = bytesPerLine * lines * planes; // wraps like the header's own arithmetic

    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctZSoftPCX).maximumSize;
    std::uint64_t windowStart = kHeaderSize;
    const std::uint8_t* window = m_view.requireBytes(windowStart, kWindow);
    std::uint64_t position = kHeaderSize;
    auto consume = [&]() {
        const std::uint8_t byte = window[position - windowStart];
        ++position;
        if (position == windowStart + kWindow) {
            windowStart = position;
            window = m_view.requireBytes(windowStart, kWindow);
        }
        return byte;
    };
    std::uint64_t decoded = 0;
    while (decoded < total) {
        if (position > limit)
            return position;
        const std::uint8_t byte = consume();
        if (byte >= 192) {
            decoded += byte & 63;
            consume();
        } else {
            ++decoded;
        }
    }
    if (planes == 1 && bits == 8 && m_view.require<std::uint8_t>(position) == kPaletteMarker)
        position += kPaletteBytes;
    return position;
}

} // namespace ContentRecognition
