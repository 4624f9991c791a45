#include "recognition/src/FileTypeRIFF.h"

#include "recognition/src/RIFFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeRIFF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeRIFF>(source, fileSize, info);
}

bool FileTypeRIFF::analyze()
{
    RIFFParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    if (parser.getBitRate() > 0)
        m_info->setBitRate(parser.getBitRate());
    if (parser.getAudioChannels() > 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getFramesPerSecond() > 0.0f)
        m_info->setVideoFramesPerSecond(parser.getFramesPerSecond());
    if (parser.getAudioFrequency() > 1)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (parser.getAudioBitRate() > 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    return true;
}

} // namespace FileInf
