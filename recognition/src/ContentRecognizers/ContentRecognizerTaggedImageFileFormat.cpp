/*
 * Reads the TIFF structure with a parser and lets an analyzer built on it settle file type and
 * length. verify fills m_tiffParser; getSize reuses it, or runs verify itself when it is empty.
 * The analyzer is built once and kept for later calls.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerTaggedImageFileFormat.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerTaggedImageFileFormat::ContentRecognizerTaggedImageFileFormat(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctTaggedImageFileFormat))
{
}

ContentRecognizerTaggedImageFileFormat::~ContentRecognizerTaggedImageFileFormat() = default;

std::unique_ptr<ContentRecognizer> ContentRecognizerTaggedImageFileFormat::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerTaggedImageFileFormat>(view);
}

bool ContentRecognizerTaggedImageFileFormat::verify()
{
    // The analyzer was built on the parser about to be replaced, so it goes first.
    m_tiffAnalyzer.reset();
    m_tiffParser = std::make_unique<FileInf::TiffParser>(m_view, 0);
    if (m_tiffParser->parse() == FileInf::TiffParser::kFailed) {
        m_tiffParser.reset();
        return false;
    }
    return true;
}

std::uint64_t ContentRecognizerTaggedImageFileFormat::getSize()
{
    if (!m_tiffParser && !verify())
        return 0;
    if (!m_tiffAnalyzer)
        m_tiffAnalyzer = std::make_unique<FileInf::TiffAnalyzer>(*m_tiffParser);
    // m_fileType is left untouched unless both the type and the length are settled.
    if (!m_tiffAnalyzer->isClassified() || !m_tiffAnalyzer->isSized())
        return 0;
    m_fileType = m_tiffAnalyzer->getFileType();
    return m_tiffAnalyzer->getEnd();
}

} // namespace ContentRecognition
