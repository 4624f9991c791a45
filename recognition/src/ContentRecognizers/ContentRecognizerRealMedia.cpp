/*
 * Takes both the size and the file type of a RealMedia file from a single parser run.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerRealMedia.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RMParser.h"

namespace ContentRecognition {

ContentRecognizerRealMedia::ContentRecognizerRealMedia(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctRealMedia))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerRealMedia::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerRealMedia>(view);
}

std::uint64_t ContentRecognizerRealMedia::getSize()
{
    FileInf::RMParser parser(m_view);
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    // Set only after a successful parse; a failed one returns 0 and leaves the type as it was.
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
