/*
 * Runs a parser over the candidate once and answers with its length, storing the file type it
 * found on the way.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerAdvancedSystemsFormat.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/ASFParser.h"

namespace ContentRecognition {

ContentRecognizerAdvancedSystemsFormat::ContentRecognizerAdvancedSystemsFormat(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctAdvancedSystemsFormat))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerAdvancedSystemsFormat::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerAdvancedSystemsFormat>(view);
}

std::uint64_t ContentRecognizerAdvancedSystemsFormat::getSize()
{
    FileInf::ASFParser parser(m_view);
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    // Reached only after a parse that did not fail; a rejected candidate keeps the preset type,
    // which is 0 unless the record lists exactly one.
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
