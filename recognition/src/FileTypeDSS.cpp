/*
 * Copies what DSSParser finds into the record, the audio values and time by way of MediaProperties
 * and the type and size directly.
 */
#include "recognition/src/FileTypeDSS.h"

#include "recognition/src/DSSParser.h"
#include "recognition/src/MediaProperties.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeDSS::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeDSS>(source, fileSize, info);
}

bool FileTypeDSS::analyze()
{
    DSSParser parser(*this);
    // Of the parser's results only prFailed turns the file away, before anything is written to the
    // record.
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    MediaProperties media;
    media.audioBitRate = parser.getAudioBitRate();
    media.duration = parser.getDuration();
    media.time = parser.getTimestamp();
    media.applyTo(*m_info);
    m_info->setFileType(parser.getFileType());
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
