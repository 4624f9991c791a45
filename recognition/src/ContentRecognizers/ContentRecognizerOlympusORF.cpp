#include "recognition/src/ContentRecognizers/ContentRecognizerOlympusORF.h"

#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {

namespace {


// "MM" is common in any data. Only the TIFF headers the parser knows can lead to an ORF;
// anything else is refused before a parser is built (its parse would fail, and log so).
bool startsWithTiffHeader(Utils::DataView& view)
{
    static constexpr std::uint8_t kHeaders[][4] = {
        {'I', 'I', 'R', 'O'}, {'I', 'I', 'R', 'S'}, {'M', 'M', 'O', 'R'}, {'M', 'M', 0x00, 0x2A},
    };
    const std::uint8_t* start = view.requireBytes(0, 4);
    for (const auto& header : kHeaders)
        if (std::memcmp(start, header, 4) == 0)
            return true;
    return false;
}

} // namespace

ContentRecognizerOlympusORF::ContentRecognizerOlympusORF(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctOlympusORF))
{
}

ContentRecognizerOlympusORF::~ContentRecognizerOlympusORF() = default;

std::unique_ptr<ContentRecognizer> ContentRecognizerOlympusORF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerOlympusORF>(view);
}

bool ContentRecognizerOlympusORF::verify()
{
    m_tiffAnalyzer.reset();
    m_tiffParser.reset();
    if (!startsWithTiffHeader(m_view))
        return false;
    m_tiffParser = std::make_unique<FileInf::TiffParser>(m_view, 0);
    if (m_tiffParser->parse() == FileInf::TiffParser::kFailed)
        return false;
    m_tiffAnalyzer = std::make_unique<FileInf::TiffAnalyzer>(*m_tiffParser);
    return m_tiffAnalyzer->isClassified() && m_tiffAnalyzer->isSized() && m_tiffAnalyzer->getFileType() == FileInf::ftORF;
}

std::uint64_t ContentRecognizerOlympusORF::getSize()
{
    if (!m_tiffAnalyzer && !verify())
        return 0;
    if (!m_tiffAnalyzer || !m_tiffAnalyzer->isSized() || m_tiffAnalyzer->getFileType() != FileInf::ftORF)
        return 0;
    return m_tiffAnalyzer->getEnd();
}

} // namespace ContentRecognition
