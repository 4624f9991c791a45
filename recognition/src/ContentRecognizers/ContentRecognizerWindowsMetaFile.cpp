/*
 * Leaves the work to the metafile parser, which is asked for file type and size in a single parse.
 * A failed parse gives size 0 and leaves m_fileType as it was; otherwise the type is stored before
 * the size is returned.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerWindowsMetaFile.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/WMFParser.h"

namespace ContentRecognition {

ContentRecognizerWindowsMetaFile::ContentRecognizerWindowsMetaFile(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctWindowsMetaFile))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerWindowsMetaFile::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerWindowsMetaFile>(view);
}

std::uint64_t ContentRecognizerWindowsMetaFile::getSize()
{
    FileInf::WMFParser parser(m_view);
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

} // namespace ContentRecognition
