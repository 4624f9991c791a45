/*
 * Runs AMRParser over the source and carries bit rate, duration, type and size into the FileInfo
 * record.
 */
#include "recognition/src/FileTypeAMR.h"

#include "recognition/src/AMRParser.h"
#include "recognition/src/MediaProperties.h"

namespace FileInf {

namespace {
}

std::unique_ptr<FileTypeHandler> FileTypeAMR::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeAMR>(source, fileSize, info);
}

bool FileTypeAMR::analyze()
{
    AMRParser parser(*this);
    // A partial result is accepted; after prFailed this method returns before any of its writes to
    // m_info.
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    MediaProperties media;
    media.audioBitRate = parser.getAudioBitRate();
    media.duration = parser.getDuration();
    media.applyTo(*m_info);
    m_info->setFileType(ftAMR);
    m_info->setEstimatedFileSize(parser.getSize());
    return true;
}

} // namespace FileInf
