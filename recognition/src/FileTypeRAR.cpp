/*
 * Copies the archive totals that RARParser gathers into the file info, or sets nothing if parsing
 * fails. Sizes and the file count are left unset when they are 0.
 */
#include "recognition/src/FileTypeRAR.h"

#include "recognition/src/RARParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeRAR::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeRAR>(source, fileSize, info);
}

bool FileTypeRAR::analyze()
{
    RARParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (parser.getCompressedSize() != 0)
        m_info->setCompressedSize(parser.getCompressedSize());
    if (parser.getUncompressedSize() != 0)
        m_info->setUncompressedSize(parser.getUncompressedSize());
    if (parser.getFileCount() != 0)
        m_info->setFileCount(parser.getFileCount());
    // Unlike the values above, this is set even at 0, so an archive without directories reports a
    // count of 0.
    m_info->setDirectoryCount(parser.getDirectoryCount());
    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setEncrypted(parser.isEncrypted());
    m_info->setFileType(ftRAR);
    return true;
}

} // namespace FileInf
