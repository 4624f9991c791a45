/*
 * Runs AIFFParser over the source and, unless it fails, copies its results into the FileInfo
 * record.
 */
#include "recognition/src/FileTypeAIFF.h"

#include "recognition/src/AIFFParser.h"
#include "recognition/src/MediaProperties.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeAIFF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeAIFF>(source, fileSize, info);
}

bool FileTypeAIFF::analyze()
{
    AIFFParser parser(*this);
    // Only prFailed is turned down; a partial result still fills the record. On failure none of
    // the writes below happen.
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    MediaProperties media;
    media.audioBitRate = parser.getAudioBitRate();
    media.duration = parser.getDuration();
    media.audioChannels = parser.getAudioChannels();
    media.audioFrequency = parser.getAudioFrequency();
    media.author = parser.getAuthor();
    media.copyright = parser.getCopyright();
    media.applyTo(*m_info);
    // Taken from the parser, as one handler covers both AIFF and AIFF-C.
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
