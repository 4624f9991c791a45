/*
 * Measures a candidate by one parser run over the view, asking for the length alone.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerAMR.h"

#include "recognition/src/AMRParser.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerAMR::ContentRecognizerAMR(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctAMR))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerAMR::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerAMR>(view);
}

std::uint64_t ContentRecognizerAMR::getSize()
{
    FileInf::AMRParser parser(m_view);
    // The file type is not requested, so m_fileType keeps what the base constructor preset from
    // the record.
    if (parser.parse(FileInf::plSize) == FileInf::prFailed)
        return 0;
    return parser.getSize();
}

} // namespace ContentRecognition
