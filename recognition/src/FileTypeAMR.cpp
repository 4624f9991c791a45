#include "recognition/src/FileTypeAMR.h"

#include "recognition/src/AMRParser.h"

namespace FileInf {

namespace {
}

std::unique_ptr<FileTypeHandler> FileTypeAMR::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeAMR>(source, fileSize, info);
}

bool FileTypeAMR::analyze()
{
    AMRParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    m_info->setFileType(ftAMR);
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
