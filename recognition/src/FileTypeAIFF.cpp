#include "recognition/src/FileTypeAIFF.h"

#include "recognition/src/AIFFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeAIFF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeAIFF>(source, fileSize, info);
}

bool FileTypeAIFF::analyze()
{
    AIFFParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (!parser.getAuthor().empty())
        m_info->setAuthor(parser.getAuthor());
    if (!parser.getCopyright().empty())
        m_info->setCopyright(parser.getCopyright());
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
