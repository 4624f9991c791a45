/*
 * Fills the record from one MP3Parser pass. Properties shared with other media formats are
 * gathered in a MediaProperties value and written by its applyTo, while the tag's own texts and
 * track number are set directly, and only when present. A failed parse returns before any field is
 * set.
 */
#include "recognition/src/FileTypeMP3.h"

#include "recognition/src/MP3Parser.h"
#include "recognition/src/MediaProperties.h"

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
    // A size of 0 means none was measured, and the estimate is then left alone.
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    MediaProperties media;
    media.duration = parser.getDuration();
    media.time = parser.getTimestamp();
    media.audioChannels = parser.getAudioChannels();
    media.audioBitRate = parser.getAudioBitRate();
    media.audioFrequency = parser.getAudioFrequency();
    media.title = parser.getTitle();
    media.copyright = parser.getCopyright();
    media.applyTo(*m_info);
    // The tag's own fields, which no other format carries.
    if (!parser.getArtist().empty())
        m_info->setArtist(parser.getArtist());
    if (!parser.getAlbum().empty())
        m_info->setAlbum(parser.getAlbum());
    if (!parser.getGenre().empty())
        m_info->setGenre(parser.getGenre());
    if (!parser.getOriginalFileName().empty())
        m_info->setOriginalFileName(parser.getOriginalFileName());
    // Track 0 counts as no track number.
    if (parser.getTrackNumber() > 0)
        m_info->setTrackNumber(parser.getTrackNumber());
    return true;
}

} // namespace FileInf
