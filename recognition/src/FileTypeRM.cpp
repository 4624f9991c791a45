/*
 * Identifies RealMedia files through RMParser. After a successful parse, analyze() sets the type
 * directly and gathers stream properties and content texts in MediaProperties, which applyTo()
 * writes to the file info in one step. A failed parse sets nothing.
 */
#include "recognition/src/FileTypeRM.h"

#include "recognition/src/MediaProperties.h"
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
    // A length of 0 means that none was found; the estimate is then left unset.
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    MediaProperties media;
    media.audioChannels = parser.getAudioChannels();
    media.audioFrequency = parser.getAudioFrequency();
    media.title = parser.getTitle();
    media.copyright = parser.getCopyright();
    media.author = parser.getAuthor();
    media.duration = parser.getDuration();
    media.maxBitRate = parser.getAverageBitRate();
    media.width = parser.getWidth();
    media.height = parser.getHeight();
    media.bitsPerPixel = parser.getBitsPerPixel();
    media.applyTo(*m_info);
    return true;
}

} // namespace FileInf
