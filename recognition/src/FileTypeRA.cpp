#include "recognition/src/FileTypeRA.h"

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
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    if (parser.getAudioChannels() != 0)
        m_info->setAudioChannels(parser.getAudioChannels());
    if (parser.getAudioFrequency() != 0)
        m_info->setAudioFrequency(parser.getAudioFrequency());
    if (!parser.getTitle().empty())
        m_info->setTitle(parser.getTitle());
    if (!parser.getCopyright().empty())
        m_info->setCopyright(parser.getCopyright());
    if (!parser.getAuthor().empty())
        m_info->setAuthor(parser.getAuthor());
    return true;
}

} // namespace FileInf
