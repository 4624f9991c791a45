/*
 * Finds where a PCX image ends by walking its run-length data until the decoded size given by the
 * header is reached. mayStartWith and verify pass their question on to PCXHeader. getSize reads
 * the data through a 128-byte window and adds the palette when its marker follows.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerZSoftPCX.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PCXHeader.h"

namespace ContentRecognition {


namespace {

constexpr std::uint32_t kHeaderSize = FileInf::PCXHeader::kSize;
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

bool ContentRecognizerZSoftPCX::mayStartWith(const std::uint8_t* head)
{
    return FileInf::PCXHeader::mayStartWith(head);
}

bool ContentRecognizerZSoftPCX::verify()
{
    return FileInf::PCXHeader::read(m_view).plausible();
}

std::uint64_t ContentRecognizerZSoftPCX::getSize()
{
    const FileInf::PCXHeader header = FileInf::PCXHeader::read(m_view);
    const std::uint32_t total = header.decodedSize();

    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctZSoftPCX).maximumSize;
    std::uint64_t windowStart = kHeaderSize;
    const std::uint8_t* window = m_view.requireBytes(windowStart, kWindow);
    std::uint64_t position = kHeaderSize;
    // Returns the byte at position and steps past it. The next window is fetched as soon as the
    // last byte of this one is used, so window covers position at every call.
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
        // Two set top bits mark a run: 0xC5 (197) gives 197 & 63 = 5 decoded bytes, and the value
        // byte after it is skipped. A run may carry decoded past total, which simply ends the
        // loop.
        if (byte >= 192) {
            decoded += byte & 63;
            consume();
        } else {
            ++decoded;
        }
    }
    if (header.mayHavePalette() && m_view.require<std::uint8_t>(position) == kPaletteMarker)
        position += kPaletteBytes;
    return position;
}

} // namespace ContentRecognition
