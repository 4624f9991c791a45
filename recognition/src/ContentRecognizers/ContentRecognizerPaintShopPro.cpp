#include "recognition/src/ContentRecognizers/ContentRecognizerPaintShopPro.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PSPParser.h"

namespace ContentRecognition {

namespace {
// One block header beyond the type's maximum: a chain that ends within the maximum is
// measured exactly, and one that goes on beyond it ends past the maximum and is refused,
// without walking the rest of the medium.
constexpr std::uint64_t kWalkLimit = 128 * MiB + 14;
} // namespace

ContentRecognizerPaintShopPro::ContentRecognizerPaintShopPro(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctPaintShopPro))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPaintShopPro::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPaintShopPro>(view);
}

std::uint64_t ContentRecognizerPaintShopPro::getSize()
{
    static_assert(kWalkLimit == kContentTypeRecords[ctPaintShopPro].maximumSize + 14);
    FileInf::PSPParser parser(m_view, 0, kWalkLimit);
    if (parser.parse(FileInf::plMetadata | FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
