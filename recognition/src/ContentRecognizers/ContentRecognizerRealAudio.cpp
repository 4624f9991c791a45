#include "recognition/src/ContentRecognizers/ContentRecognizerRealAudio.h"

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
    return parser.getSize();
}

} // namespace ContentRecognition
