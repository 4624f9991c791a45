#include "recognition/src/FileTypeQuickTime.h"

#include "core/src/Time.h"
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
    if (parser.getTime() / 1000000 != 0)
        m_info->setTimeStamp(Utils::formatTime(parser.getTime(), true, false));
    if (parser.getDuration() > 0.1f)
        m_info->setDuration(parser.getDuration());
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    return true;
}

} // namespace FileInf
