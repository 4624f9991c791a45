#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PDFParser.h"

namespace ContentRecognition {

ContentRecognizerPDF::ContentRecognizerPDF(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPDF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPDF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPDF>(view);
}

std::uint64_t ContentRecognizerPDF::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::PDFParser parser(m_view, 0, contentTypeRecordAt(ctPDF).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plSize);
    if (result == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
