/*
 * Runs FLVParser and copies its results into the record, skipping media values that are zero,
 * empty or too small so that unknown ones stay unset.
 */
#include "recognition/src/FileTypeFLV.h"

#include "recognition/src/FLVParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeFLV::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeFLV>(source, fileSize, info);
}

bool FileTypeFLV::analyze()
{
    FLVParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    // Width and height go in together or not at all: 320 by 0 sets neither.
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    m_info->setEncrypted(parser.isEncrypted());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioBitRate() != 0)
        m_info->setAudioBitRate(parser.getAudioBitRate());
    if (parser.getVideoBitRate() != 0)
        m_info->setVideoBitRate(parser.getVideoBitRate());
    // Unlike the tests for zero around it, this drops anything up to a tenth of a second, so 0.05
    // is not reported as a duration.
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getFramesPerSecond() != 0.0f)
        m_info->setVideoFramesPerSecond(parser.getFramesPerSecond());
    if (!parser.getCreationDate().empty())
        m_info->setTimeStamp(parser.getCreationDate());
    // Type and size are written without such a test.
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
