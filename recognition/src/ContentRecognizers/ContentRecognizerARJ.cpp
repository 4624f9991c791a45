#include "recognition/src/ContentRecognizers/ContentRecognizerARJ.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerARJ::ContentRecognizerARJ(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctARJ))
{
}

ContentRecognizerARJ::~ContentRecognizerARJ() = default;

std::unique_ptr<ContentRecognizer> ContentRecognizerARJ::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerARJ>(view);
}

bool ContentRecognizerARJ::verify()
{
    if (m_parser)
        return true;
    // The two signature bytes occur by chance every 64 KiB of random data: a look at the
    // main header's fields, which the parser tests first, turns those away before a
    // parser is built.
    if (!FileInf::ARJParser::hasMainHeader(m_view))
        return false;
    // Bounded by the largest archive of this type, like the other parser-backed types.
    auto parser = std::make_unique<FileInf::ARJParser>(m_view, 0, contentTypeRecordAt(ctARJ).maximumSize);
    if (parser->parse(FileInf::plSize) == FileInf::prFailed)
        return false;
    m_parser = std::move(parser);
    return true;
}

std::uint64_t ContentRecognizerARJ::getSize()
{
    if (!verify())
        return 0;
    return m_parser->getSize();
}

} // namespace ContentRecognition
