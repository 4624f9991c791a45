/*
 * Lets one parser run decide whether a recording starts at the candidate, how long it is and which
 * file type it has.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerDigitalSpeechStandard.h"

#include "recognition/src/DSSParser.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerDigitalSpeechStandard::ContentRecognizerDigitalSpeechStandard(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctDigitalSpeechStandard))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerDigitalSpeechStandard::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerDigitalSpeechStandard>(view);
}

std::uint64_t ContentRecognizerDigitalSpeechStandard::getSize()
{
    FileInf::DSSParser parser(m_view);
    // Type and size are requested together, so one pass serves both; on failure the function
    // leaves before m_fileType is touched.
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
