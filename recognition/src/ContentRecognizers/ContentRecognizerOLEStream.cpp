#include "recognition/src/ContentRecognizers/ContentRecognizerOLEStream.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/OLEStreamParser.h"

namespace ContentRecognition {

ContentRecognizerOLEStream::ContentRecognizerOLEStream(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctOLEStream))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerOLEStream::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerOLEStream>(view);
}

std::uint64_t ContentRecognizerOLEStream::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::OLEStreamParser parser(m_view, 0, contentTypeRecordAt(ctOLEStream).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plFileType | FileInf::plSize);
    if (result == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
