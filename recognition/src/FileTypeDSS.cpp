#include "recognition/src/FileTypeDSS.h"

#include "recognition/src/DSSParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeDSS::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeDSS>(source, fileSize, info);
}

bool FileTypeDSS::analyze()
{
    DSSParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getTimestamp() >= 1000000)
        m_info->setTimeStamp(Utils::formatTime(parser.getTimestamp(), true, false));
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
