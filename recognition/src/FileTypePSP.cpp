/*
 * Fills the file info for a Paint Shop Pro image from a single PSPParser run. analyze() hands
 * itself to the parser, leaves the file info untouched if parsing fails, and otherwise copies the
 * results. Zero dimensions and empty texts are skipped, so they stay unset.
 */
#include "recognition/src/FileTypePSP.h"

#include "recognition/src/PSPParser.h"

namespace FileInf {

namespace {
// Utils::Time counts in microseconds; a time below one second is taken as not given.
constexpr Utils::Time kOneSecond = 1000000;
} // namespace

std::unique_ptr<FileTypeHandler> FileTypePSP::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypePSP>(source, fileSize, info);
}

bool FileTypePSP::analyze()
{
    PSPParser parser(*this);
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setEstimatedFileSize(parser.getSize());
    m_info->setByteOrder(boLSB);
    if (parser.getWidth() != 0)
        m_info->setWidth(parser.getWidth());
    if (parser.getHeight() != 0)
        m_info->setHeight(parser.getHeight());
    if (parser.getBitsPerPixel() != 0)
        m_info->setBitsPerPixel(parser.getBitsPerPixel());
    if (!parser.getArtist().empty())
        m_info->setArtist(parser.getArtist());
    if (!parser.getDescription().empty())
        m_info->setDescription(parser.getDescription());
    if (!parser.getCopyright().empty())
        m_info->setCopyright(parser.getCopyright());
    if (!parser.getTitle().empty())
        m_info->setTitle(parser.getTitle());
    // The creation time wins. The modification time stands in only when the creation time is too
    // small, for example 0, and if both are, no time stamp is set.
    if (parser.getCreationTime() >= kOneSecond)
        m_info->setTimeStamp(formatUtcTime(parser.getCreationTime()));
    else if (parser.getModificationTime() >= kOneSecond)
        m_info->setTimeStamp(formatUtcTime(parser.getModificationTime()));
    m_info->setFileType(ftPSP);
    return true;
}

} // namespace FileInf
