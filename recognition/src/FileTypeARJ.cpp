/*
 * Runs ARJParser over the handler's own view and copies its totals into the record, leaving the
 * record unwritten when the parse fails.
 */
#include "recognition/src/FileTypeARJ.h"

#include "recognition/src/ARJParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeARJ::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeARJ>(source, fileSize, info);
}

bool FileTypeARJ::analyze()
{
    ARJParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    // Each total is written only when it is not zero, so a count the parser did not arrive at
    // stays unset instead of being reported as 0.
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
    m_info->setFileType(ftARJ);
    return true;
}

} // namespace FileInf
