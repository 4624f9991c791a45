/*
 * Accepts a TIFF-structured file only when the analyzer types it as RW2 or Leica-Panasonic raw,
 * and takes the size from the end the analyzer found. verify builds the parser and the analyzer
 * and keeps both as members. getSize reuses them and runs verify itself when there is no analyzer
 * yet.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerPanasonicRAW.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {


bool isPanasonicRaw(FileInf::FileTypeId type)
{
    return type == FileInf::ftRW2 || type == FileInf::ftLeicaPanasonicRAW;
}

} // namespace

ContentRecognizerPanasonicRAW::ContentRecognizerPanasonicRAW(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPanasonicRAW))
{
}

ContentRecognizerPanasonicRAW::~ContentRecognizerPanasonicRAW() = default;

std::unique_ptr<ContentRecognizer> ContentRecognizerPanasonicRAW::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPanasonicRAW>(view);
}

bool ContentRecognizerPanasonicRAW::verify()
{
    // The analyzer was built on the old parser, so it goes before that parser is replaced; after a
    // failed parse none is left.
    m_tiffAnalyzer.reset();
    m_tiffParser = std::make_unique<FileInf::TiffParser>(m_view, 0);
    if (m_tiffParser->parse() == FileInf::TiffParser::kFailed)
        return false;
    m_tiffAnalyzer = std::make_unique<FileInf::TiffAnalyzer>(*m_tiffParser);
    return m_tiffAnalyzer->isClassified() && m_tiffAnalyzer->isSized() &&
           isPanasonicRaw(m_tiffAnalyzer->getFileType());
}

std::uint64_t ContentRecognizerPanasonicRAW::getSize()
{
    if (!m_tiffAnalyzer && !verify())
        return 0;
    // An analyzer also stays behind when verify refused the file, so its findings are checked
    // again.
    if (!m_tiffAnalyzer || !m_tiffAnalyzer->isSized() || !isPanasonicRaw(m_tiffAnalyzer->getFileType()))
        return 0;
    m_fileType = m_tiffAnalyzer->getFileType();
    return m_tiffAnalyzer->getEnd();
}

} // namespace ContentRecognition
