#include "recognition/src/ContentRecognizers/ContentRecognizerRealAudio.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RAParser.h"

namespace ContentRecognition {

ContentRecognizerRealAudio::ContentRecognizerRealAudio(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctRealAudio))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerRealAudio::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerRealAudio>(view);
}

std::uint64_t ContentRecognizerRealAudio::getSize()
{
    FileInf::RAParser parser(m_view);
    if (parser.parse(FileInf::plSize) == FileInf::prFailed)
        return 0;
    // The size is the header's claim of its audio data, which has no structure to walk:
    // only the header is proven.
    m_provenEnd = headerEnd();
    return parser.getSize();
}

// The end of the header before the audio data: a version 3 header gives its length at 6,
// counted from 8; a later version's header is 40 bytes long, as its size counts.
std::uint64_t ContentRecognizerRealAudio::headerEnd()
{
    const std::uint8_t* header = m_view.requireBytes(0, 8);
    if (Utils::readBigEndian16(header + 4) == 3)
        return std::uint64_t{Utils::readBigEndian16(header + 6)} + 8;
    return 40;
}

} // namespace ContentRecognition
