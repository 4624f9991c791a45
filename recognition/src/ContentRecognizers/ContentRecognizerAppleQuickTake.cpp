/*
 * Answers the length of a candidate from a single parser run, which is built anew on each call.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerAppleQuickTake.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/QTKParser.h"

namespace ContentRecognition {

ContentRecognizerAppleQuickTake::ContentRecognizerAppleQuickTake(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctAppleQuickTake))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerAppleQuickTake::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerAppleQuickTake>(view);
}

std::uint64_t ContentRecognizerAppleQuickTake::getSize()
{
    FileInf::QTKParser parser(m_view);
    // Asks for the size only, so the type stays as preset; any result but prFailed is accepted,
    // complete or not.
    if (parser.parse(FileInf::plSize) == FileInf::prFailed)
        return 0;
    return parser.getSize();
}

} // namespace ContentRecognition
