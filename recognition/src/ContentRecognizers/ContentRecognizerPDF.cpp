#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PDFParser.h"
#include "recognition/src/PdfXrefCheck.h"

namespace ContentRecognition {

ContentRecognizerPDF::ContentRecognizerPDF(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPDF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPDF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPDF>(view);
}

std::uint64_t ContentRecognizerPDF::getSize()
{
    // The parser sees no more than the largest file of this type, so its searches and
    // walks end there instead of running on over the rest of the medium.
    FileInf::PDFParser parser(m_view, 0, contentTypeRecordAt(ctPDF).maximumSize);
    const FileInf::EParseResult result = parser.parse(FileInf::plSize);
    if (result == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    // The end token closes the document only where its cross-reference sections hold
    // together: a document in pieces has tables and objects where another file's bytes
    // stand. It is then in doubt, measured as it is.
    if (m_fileType == FileInf::ftPDF) {
        const FileInf::IntegrityOutcome checked = FileInf::PdfXrefCheck::check(parser, parser.getSize());
        if (checked.verdict == FileInf::IntegrityVerdict::Contradicted)
            m_doubt = checked.reason;
    }
    return parser.getSize();
}

} // namespace ContentRecognition
