/*
 * Hands the candidate to a parser that starts at the view's offset 0 and takes both length and
 * file type from it.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerAIFF.h"

#include "recognition/src/AIFFParser.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerAIFF::ContentRecognizerAIFF(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctAIFF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerAIFF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerAIFF>(view);
}

std::uint64_t ContentRecognizerAIFF::getSize()
{
    FileInf::AIFFParser parser(m_view);
    // Only prFailed rejects the candidate; an incomplete parse still yields its size.
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
