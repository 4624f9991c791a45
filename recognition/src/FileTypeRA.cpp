/*
 * Identifies RealAudio files through RAParser. After a successful parse, analyze() sets type and
 * length directly and passes audio format and texts through MediaProperties; a failed parse sets
 * nothing.
 */
#include "recognition/src/FileTypeRA.h"

#include "recognition/src/MediaProperties.h"
#include "recognition/src/RAParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeRA::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeRA>(source, fileSize, info);
}

bool FileTypeRA::analyze()
{
    RAParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;

    m_info->setFileType(parser.getFileType());
    // A length of 0 counts as unknown, so the estimate stays unset instead of reading as an empty
    // file.
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    MediaProperties media;
    media.audioChannels = parser.getAudioChannels();
    media.audioFrequency = parser.getAudioFrequency();
    media.title = parser.getTitle();
    media.copyright = parser.getCopyright();
    media.author = parser.getAuthor();
    media.applyTo(*m_info);
    return true;
}

} // namespace FileInf
