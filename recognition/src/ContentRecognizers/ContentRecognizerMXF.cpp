#include "recognition/src/ContentRecognizers/ContentRecognizerMXF.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/MXFParser.h"

namespace ContentRecognition {

namespace {
constexpr std::uint32_t kMXF = 96;
}

ContentRecognizerMXF::ContentRecognizerMXF(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMXF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMXF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMXF>(view);
}

std::uint64_t ContentRecognizerMXF::getSize()
{
    FileInf::MXFParser parser(m_view);
    if (parser.parse(FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = kMXF;
    return parser.getSize();
}

} // namespace ContentRecognition
