/*
 * Hands the stream to the program-stream parser, which finds both its length and its file type in
 * one parse.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/MPEGPSParser.h"

namespace ContentRecognition {

ContentRecognizerMPEG::ContentRecognizerMPEG(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMPEG))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMPEG::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMPEG>(view);
}

std::uint64_t ContentRecognizerMPEG::getSize()
{
    FileInf::MPEGPSParser parser(m_view);
    // Only an outright failure gives 0; with any other result, the type and length found so far
    // are taken.
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
