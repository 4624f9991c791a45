#include "recognition/src/FileTypeRM.h"

#include "recognition/src/RMParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeRM::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeRM>(source, fileSize, info);
}

bool FileTypeRM::analyze()
{
    RMParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    m_info->setFileType(parser.getFileType());
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (!parser.getTitle().empty())
        m_info->setTitle(parser.getTitle());
    if (!parser.getCopyright().empty())
        m_info->setCopyright(parser.getCopyright());
    if (!parser.getAuthor().empty())
        m_info->setAuthor(parser.getAuthor());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getAverageBitRate() != 0)
        m_info->setBitRate(parser.getAverageBitRate());
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    if (parser.getBitsPerPixel() != 0)
        m_info->setBitsPerPixel(parser.getBitsPerPixel());
    return true;
}

} // namespace FileInf
