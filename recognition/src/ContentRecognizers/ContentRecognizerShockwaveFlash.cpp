#include "recognition/src/ContentRecognizers/ContentRecognizerShockwaveFlash.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/SWFParser.h"

namespace ContentRecognition {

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
    return parser.getSize();
}

} // namespace ContentRecognition
