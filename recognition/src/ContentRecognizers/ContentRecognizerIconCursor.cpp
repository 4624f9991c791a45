#include "recognition/src/ContentRecognizers/ContentRecognizerIconCursor.h"

#include "core/src/DataView.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/ICOParser.h"

namespace ContentRecognition {

ContentRecognizerIconCursor::ContentRecognizerIconCursor(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctIconCursor))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerIconCursor::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerIconCursor>(view);
}

std::uint64_t ContentRecognizerIconCursor::getSize()
{
    // "00 00 01" and "00 00 02" are common in other data (MPEG start codes among them).
    // A header that is no icon's, or one without images (length 0), is refused here,
    // before a parser is built.
    const std::uint8_t* header = m_view.requireBytes(0, 6);
    if (header[3] != 0 || (header[4] == 0 && header[5] == 0))
        return 0;
    FileInf::ICOParser parser(m_view);
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
