/*
 * Copies into the record what MPEGPSParser learned from the stream, skipping values that are zero
 * so that their fields stay as they were. No plSize is requested, hence no estimated file size is
 * set. The total bit rate may be written twice, and the later value wins.
 */
#include "recognition/src/FileTypeMPEG.h"

#include "recognition/src/MPEGPSParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMPEG::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMPEG>(source, fileSize, info);
}

bool FileTypeMPEG::analyze()
{
    MPEGPSParser parser(*this);
    if (parser.parse(plMetadata | plFileType) == prFailed)
        return false;

    m_info->setFileType(parser.getFileType());
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    // This total lasts only while the video or audio rate is unknown; the sum further down
    // replaces it.
    if (parser.getMuxRate() != 0)
        m_info->setBitRate(parser.getMuxRate());
    // The number of streams of each kind, not the channels within one stream.
    if (parser.getVideoStreamCount() != 0)
        m_info->setVideoChannels(parser.getVideoStreamCount());
    if (parser.getAudioStreamCount() != 0)
        m_info->setAudioChannels(parser.getAudioStreamCount());
    if (parser.getFramesPerSecond() > 0.0f)
        m_info->setVideoFramesPerSecond(parser.getFramesPerSecond());
    if (parser.getVideoBitRate() != 0)
        m_info->setVideoBitRate(parser.getVideoBitRate());
    // A frequency of 1 is passed over just like 0.
    if (parser.getAudioFrequency() > 1)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    // Both rates are needed, as one alone would understate the total: 6000000 and 224000 give
    // 6224000.
    if (parser.getVideoBitRate() != 0 && parser.getAudioBitRate() != 0)
        m_info->setBitRate(parser.getVideoBitRate() + parser.getAudioBitRate());
    return true;
}

} // namespace FileInf
