/*
 * Measures a Flash Video with a single run of the FLV parser, which supplies both the file type
 * and the size.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerFLV.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FLVParser.h"

namespace ContentRecognition {

ContentRecognizerFLV::ContentRecognizerFLV(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctFLV))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerFLV::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerFLV>(view);
}

std::uint64_t ContentRecognizerFLV::getSize()
{
    FileInf::FLVParser parser(m_view);
    // Any result but prFailed keeps the parser's size; on failure m_fileType is left unchanged.
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
