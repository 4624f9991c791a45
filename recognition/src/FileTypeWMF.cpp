/*
 * Copies type, length and picture size from WMFParser into the file info, or sets nothing if
 * parsing fails.
 */
#include "recognition/src/FileTypeWMF.h"

#include "recognition/src/WMFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeWMF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeWMF>(source, fileSize, info);
}

bool FileTypeWMF::analyze()
{
    WMFParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setByteOrder(boLSB);
    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setWidth(parser.getWidth());
    m_info->setHeight(parser.getHeight());
    // The type comes from the parser because this handler serves both enhanced and placeable
    // metafiles.
    m_info->setFileType(parser.getFileType());
    return true;
}

} // namespace FileInf
