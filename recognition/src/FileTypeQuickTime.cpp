/*
 * Identifies QuickTime-style files through QTParser. analyze() parses first, since the file type
 * and media values are read from the parser afterwards, then gathers the media values in a
 * MediaProperties object and writes them to the file info with one applyTo() call. A failed parse
 * sets nothing.
 */
#include "recognition/src/FileTypeQuickTime.h"

#include "recognition/src/MediaProperties.h"
#include "recognition/src/QTParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeQuickTime::create(Utils::DataView& source, std::uint64_t fileSize,
                                                            FileInfo* info)
{
    return std::make_unique<FileTypeQuickTime>(source, fileSize, info);
}

bool FileTypeQuickTime::analyze()
{
    QTParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    m_info->setFileType(parser.getFileType());
    MediaProperties media;
    media.time = parser.getTime();
    media.duration = parser.getDuration();
    media.width = parser.getWidth();
    media.height = parser.getHeight();
    media.audioChannels = parser.getAudioChannels();
    media.audioFrequency = parser.getAudioFrequency();
    media.applyTo(*m_info);
    return true;
}

} // namespace FileInf
