/*
 * Lets ASFParser walk the file and hands type, size and properties on to the record, with nothing
 * written when the parse fails.
 */
#include "recognition/src/FileTypeASF.h"

#include "recognition/src/ASFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeASF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeASF>(source, fileSize, info);
}

bool FileTypeASF::analyze()
{
    ASFParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setFileType(parser.getFileType());
    // A size of 0 sets no estimate.
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    parser.getProperties().applyTo(*m_info);
    return true;
}

} // namespace FileInf
