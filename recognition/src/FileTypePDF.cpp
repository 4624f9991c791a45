/*
 * Leaves the work to PDFParser and copies its type and size, so the exact type is the parser's
 * choice; a failed parse refuses the file with no field set.
 */
#include "recognition/src/FileTypePDF.h"

#include "recognition/src/PDFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypePDF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypePDF>(source, fileSize, info);
}

bool FileTypePDF::analyze()
{
    PDFParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
