#include "recognition/src/ContentRecognizers/ContentRecognizerZIP.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/ZIPParser.h"

namespace ContentRecognition {

ContentRecognizerZIP::ContentRecognizerZIP(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctZIP))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerZIP::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerZIP>(view);
}

std::uint64_t ContentRecognizerZIP::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::ZIPParser parser(m_view, 0, contentTypeRecordAt(ctZIP).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plFileType | FileInf::plSize);
    if (result == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
