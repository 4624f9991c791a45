#include "recognition/src/ContentRecognizers/ContentRecognizerShockwaveFlash.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/SWFParser.h"
#include "core/src/ByteOrder.h"

namespace ContentRecognition {

namespace {

constexpr std::uint64_t kHeaderSize = 8;
// Tag codes above this are defined by no Flash version.
constexpr std::uint32_t kMaxTagCode = 100;
constexpr std::uint32_t kMaxVersion = 60;

} // namespace

ContentRecognizerShockwaveFlash::ContentRecognizerShockwaveFlash(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctShockwaveFlash))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerShockwaveFlash::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerShockwaveFlash>(view);
}

std::uint64_t ContentRecognizerShockwaveFlash::getSize()
{
    FileInf::SWFParser parser(m_view);
    if (parser.parse(FileInf::plSize) != FileInf::prComplete)
        return 0;
    if (parser.isCompressed())
        return parser.getSize();
    return provenPlainEnd(parser.getSize());
}

// A plain file's length field decides nothing by itself: the tags are walked from the
// frame header to the End tag, which must lie within the length. A tag that is no tag
// (an unknown code, a length past the file's length or the medium) ends the file at the
// last whole tag, and the analyzer then drops a find that small.
std::uint64_t ContentRecognizerShockwaveFlash::provenPlainEnd(std::uint64_t declared)
{
    const std::uint8_t version = m_view.require<std::uint8_t>(3);
    if (version == 0 || version > kMaxVersion)
        return 0;
    const std::uint32_t rectBits = m_view.require<std::uint8_t>(kHeaderSize) >> 3;
    // The rectangle, then the frame rate and the frame count (16 bits each).
    std::uint64_t pos = kHeaderSize + (5 + 4 * rectBits + 7) / 8 + 4;
    while (pos + 2 <= declared) {
        const std::uint8_t* field = m_view.tryGet(pos, 2);
        if (field == nullptr)
            return pos;
        const std::uint32_t codeAndLength = Utils::readLittleEndian16(field);
        const std::uint32_t code = codeAndLength >> 6;
        std::uint64_t length = codeAndLength & 0x3F;
        std::uint64_t header = 2;
        if (length == 0x3F) {
            const std::uint8_t* longLength = m_view.tryGet(pos + 2, 4);
            if (longLength == nullptr)
                return pos;
            length = Utils::readLittleEndian32(longLength);
            header = 6;
        }
        const std::uint64_t end = pos + header + length;
        if (code > kMaxTagCode || end > declared || (length != 0 && m_view.tryGet(end - 1, 1) == nullptr))
            return pos;
        if (code == 0)
            return end;
        pos = end;
    }
    return pos;
}

} // namespace ContentRecognition
