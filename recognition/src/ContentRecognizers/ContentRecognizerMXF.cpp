#include "recognition/src/ContentRecognizers/ContentRecognizerMXF.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/MXFParser.h"

namespace ContentRecognition {

namespace {
constexpr std::uint32_t kMXF = 96;
// How far below a cut file's footer pointer a key is looked for: the partitions of an MXF
// file repeat every few seconds of essence, so a few MiB hold one when the pointer leads
// into the file's own data.
constexpr std::uint64_t kSearchLimit = 4 * 1024 * 1024;
} // namespace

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
    parser.setSearchLimit(kSearchLimit);
    if (parser.parse(FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = kMXF;
    return parser.getSize();
}

} // namespace ContentRecognition
