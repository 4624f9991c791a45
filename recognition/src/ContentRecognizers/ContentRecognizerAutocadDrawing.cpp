#include "recognition/src/ContentRecognizers/ContentRecognizerAutocadDrawing.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/DWGParser.h"

namespace ContentRecognition {

ContentRecognizerAutocadDrawing::ContentRecognizerAutocadDrawing(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctAutocadDrawing))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerAutocadDrawing::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerAutocadDrawing>(view);
}

std::uint64_t ContentRecognizerAutocadDrawing::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::DWGParser parser(m_view, 0, contentTypeRecordAt(ctAutocadDrawing).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plSize);
    if (result != FileInf::prComplete)
        return 0;
    return parser.getSize();
}

} // namespace ContentRecognition
