/*
 * Runs ICOParser over the file and copies type, largest image size and measured length into the
 * record once the parse has succeeded.
 */
#include "recognition/src/FileTypeICO.h"

#include "recognition/src/ICOParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeICO::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeICO>(source, fileSize, info);
}

bool FileTypeICO::analyze()
{
    ICOParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    // Width and height go in as a pair: if either is 0, neither is written.
    if (parser.getLargestWidth() != 0 && parser.getLargestHeight() != 0) {
        m_info->setWidth(parser.getLargestWidth());
        m_info->setHeight(parser.getLargestHeight());
    }
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
