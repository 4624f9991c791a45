#include "recognition/src/ContentRecognizers/ContentRecognizerRoshalArchive.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RARParser.h"

namespace ContentRecognition {

ContentRecognizerRoshalArchive::ContentRecognizerRoshalArchive(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctRoshalArchive))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerRoshalArchive::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerRoshalArchive>(view);
}

std::uint64_t ContentRecognizerRoshalArchive::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::RARParser parser(m_view, 0, contentTypeRecordAt(ctRoshalArchive).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plSize);
    if (result == FileInf::prFailed)
        return 0;
    return parser.getSize();
}

} // namespace ContentRecognition
