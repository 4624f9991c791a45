#include "recognition/src/FileTypeMP3.h"

#include "recognition/src/MP3Parser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMP3::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMP3>(source, fileSize, info);
}

bool FileTypeMP3::analyze()
{
    MP3Parser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setFileType(parser.getFileType());
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getTimestamp() >= 1000000)
        m_info->setTimeStamp(Utils::formatTime(parser.getTimestamp(), true, false));
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (!parser.getTitle().empty())
        m_info->setTitle(parser.getTitle());
    if (!parser.getArtist().empty())
        m_info->setArtist(parser.getArtist());
    if (!parser.getAlbum().empty())
        m_info->setAlbum(parser.getAlbum());
    if (!parser.getGenre().empty())
        m_info->setGenre(parser.getGenre());
    if (!parser.getCopyright().empty())
        m_info->setCopyright(parser.getCopyright());
    if (!parser.getOriginalFileName().empty())
        m_info->setOriginalFileName(parser.getOriginalFileName());
    if (parser.getTrackNumber() > 0)
        m_info->setTrackNumber(parser.getTrackNumber());
    return true;
}

} // namespace FileInf
