/*
 * Copies the archive totals that ZIPParser gathers into the file info, or sets nothing if parsing
 * fails. Counts and sizes of 0 are left unset, while length and encryption are set after every
 * successful parse.
 */
#include "recognition/src/FileTypeZIP.h"

#include "recognition/src/ZIPParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeZIP::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeZIP>(source, fileSize, info);
}

bool FileTypeZIP::analyze()
{
    ZIPParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (parser.getCompressedSize() != 0)
        m_info->setCompressedSize(parser.getCompressedSize());
    if (parser.getUncompressedSize() != 0)
        m_info->setUncompressedSize(parser.getUncompressedSize());
    if (parser.getFileCount() != 0)
        m_info->setFileCount(parser.getFileCount());
    if (parser.getDirectoryCount() != 0)
        m_info->setDirectoryCount(parser.getDirectoryCount());
    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setEncrypted(parser.isEncrypted());
    // The parser decides the type, since a document format built on ZIP shares this handler with
    // plain archives.
    m_info->setFileType(parser.getFileType());
    return true;
}

} // namespace FileInf
