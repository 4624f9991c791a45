/*
 * Hands the whole file to OLEStreamParser and copies the document type and size it settled on; a
 * failed parse refuses the file before any field is set.
 */
#include "recognition/src/FileTypeOLEStream.h"

#include "recognition/src/OLEStreamParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeOLEStream::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeOLEStream>(source, fileSize, info);
}

bool FileTypeOLEStream::analyze()
{
    OLEStreamParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
