/*
 * Runs DWGParser and, unless it fails, puts the measured size, the type and the version into the
 * record.
 */
#include "recognition/src/FileTypeDWG.h"

#include "recognition/src/DWGParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeDWG::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeDWG>(source, fileSize, info);
}

bool FileTypeDWG::analyze()
{
    DWGParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setFileType(ftDWG);
    // Whoever wants the drawing's version has to read it from Misc1.
    m_info->setMisc1(parser.getVersion());
    return true;
}

} // namespace FileInf
