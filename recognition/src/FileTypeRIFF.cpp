/*
 * Identifies RIFF files through RIFFParser. After a successful parse, analyze() sets type and
 * length directly and sends the stream properties through MediaProperties, except for the audio
 * frequency, which has a test of its own.
 */
#include "recognition/src/FileTypeRIFF.h"

#include "recognition/src/MediaProperties.h"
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
    MediaProperties media;
    media.width = parser.getWidth();
    media.height = parser.getHeight();
    media.maxBitRate = parser.getBitRate();
    media.audioChannels = parser.getAudioChannels();
    media.framesPerSecond = parser.getFramesPerSecond();
    media.audioBitRate = parser.getAudioBitRate();
    media.duration = parser.getDuration();
    // The audio frequency is kept out of media because of the stricter limit below: 1 stays unset,
    // 8000 is set.
    media.applyTo(*m_info);
    // Only a rate above 1 Hz is shown.
    if (parser.getAudioFrequency() > 1)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    return true;
}

} // namespace FileInf
