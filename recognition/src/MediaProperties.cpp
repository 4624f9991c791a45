/*
 * Carries the values gathered from a media header over to a file record. A field still at its zero
 * or empty default is passed over, so the record keeps what it had there. The bit rate is the one
 * property written from two places, and the later write wins.
 */
#include "recognition/src/MediaProperties.h"

#include "recognition/src/FileInfo.h"

namespace FileInf {

void MediaProperties::reset()
{
    *this = MediaProperties();
}

void MediaProperties::applyTo(FileInfo& info) const
{
    if (width != 0 && height != 0) {
        info.setWidth(width);
        info.setHeight(height);
    }
    if (maxBitRate != 0)
        info.setBitRate(maxBitRate);
    if (duration > 0.1f)
        info.setDuration(duration);
    // Integer division, so a time below 1000000 counts as absent.
    if (time / 1000000 != 0)
        info.setTimeStamp(Utils::formatTime(time, true, false));

    if (bitsPerPixel != 0)
        info.setBitsPerPixel(bitsPerPixel);
    if (!videoStreams.empty())
        info.setVideoChannels(static_cast<std::uint32_t>(videoStreams.size()));
    if (audioChannels != 0)
        info.setAudioChannels(audioChannels);
    if (audioFrequency != 0)
        info.setAudioFrequency(audioFrequency);
    if (framesPerSecond > 0.0f)
        info.setVideoFramesPerSecond(framesPerSecond);
    if (videoBitRate != 0)
        info.setVideoBitRate(videoBitRate);
    if (audioBitRate != 0)
        info.setAudioBitRate(audioBitRate);
    // Must stay after the maximum rate above, which this sum replaces: 1150000 video and 224000
    // audio give 1374000.
    if (videoBitRate != 0 && audioBitRate != 0)
        info.setBitRate(videoBitRate + audioBitRate);

    if (horizontalPixelsPerMeter != 0)
        info.setHorizontalPixelsPerMeter(horizontalPixelsPerMeter);
    if (verticalPixelsPerMeter != 0)
        info.setVerticalPixelsPerMeter(verticalPixelsPerMeter);

    if (!author.empty())
        info.setAuthor(author);
    if (!title.empty())
        info.setTitle(title);
    if (!description.empty())
        info.setDescription(description);
    if (!copyright.empty())
        info.setCopyright(copyright);
    // Only true is passed on; false leaves the record's flag alone.
    if (encrypted)
        info.setEncrypted(true);
}

} // namespace FileInf
