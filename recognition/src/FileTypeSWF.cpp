/*
 * Copies length, frame size and the compression state from SWFParser into the file info, or sets
 * nothing if parsing fails.
 */
#include "recognition/src/FileTypeSWF.h"

#include "recognition/src/SWFParser.h"

namespace FileInf {

namespace {
}

std::unique_ptr<FileTypeHandler> FileTypeSWF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeSWF>(source, fileSize, info);
}

bool FileTypeSWF::analyze()
{
    // The parser takes the extent of the view as a second argument, beside the source it reads
    // from.
    SWFParser parser(*this, getExtent());
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setFileType(ftSWF);
    m_info->setWidth(parser.getWidth());
    m_info->setHeight(parser.getHeight());
    m_info->setMisc1(parser.isCompressed() ? "Compressed" : "Uncompressed");
    return true;
}

} // namespace FileInf
