#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"

#include "recognition/src/Checks/PdfXrefCheck.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PDFParser.h"
#include "recognition/src/PdfObjectReader.h"

#include <algorithm>

namespace ContentRecognition {

ContentRecognizerPDF::ContentRecognizerPDF(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctPDF))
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
    // Whether its revisions hold together (no other file's bytes where its tables, objects
    // or compressed data stand) is the integrity check's to say, which every find of the
    // kind goes through. Measured here: an update that follows the last end token and does
    // not end leaves the document's last revision lost, and the find in doubt.
    if (m_fileType == FileInf::ftPDF && updateFollows(parser, parser.getSize()))
        m_doubt = "an incremental update follows its last %%EOF and does not end";
    return parser.getSize();
}

// Whether an incremental update begins at the end (white space aside): an object ("N G
// obj") or a cross-reference table. Its own %%EOF was not found: the document's last
// revision is lost, and what was measured is an earlier one.
bool ContentRecognizerPDF::updateFollows(Utils::DataView& view, std::uint64_t end)
{
    constexpr std::uint64_t kLook = 64;
    FileInf::PdfObjectReader reader(view, std::min(view.getExtent(), end + kLook));
    std::uint64_t position = reader.skipSpace(end);
    if (reader.startsWith(position, "xref"))
        return true;
    std::uint64_t number = 0;
    if (!reader.unsignedInteger(position, number) || reader.skipSpace(position) == position)
        return false;
    position = reader.skipSpace(position);
    if (!reader.unsignedInteger(position, number) || reader.skipSpace(position) == position)
        return false;
    return reader.startsWith(reader.skipSpace(position), "obj");
}

} // namespace ContentRecognition
