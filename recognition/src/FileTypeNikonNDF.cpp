/*
 * Reads the Exif block near the start of the file, then the JPEG stream right behind it. Both must
 * parse for the file to be accepted. The stream's dimensions and depth are set last, so non-zero
 * ones win over earlier values.
 */
#include "recognition/src/FileTypeNikonNDF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

#include <cstring>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeNikonNDF::create(Utils::DataView& source, std::uint64_t fileSize,
                                                          FileInfo* info)
{
    return std::make_unique<FileTypeNikonNDF>(source, fileSize, info);
}

bool FileTypeNikonNDF::analyze()
{
    if (std::memcmp(requireBytes(6, 4), "Exif", 4) != 0)
        return false;
    TiffParser parser(*this, 12);
    if (parser.parse() == TiffParser::kFailed)
        return false;
    m_info->setFileType(ftNDF);
    readTiffProperties(*parser.getRoot(), parser, *m_info);

    // The length at 4 counts its own two bytes, so a value of 1000 puts the stream at 1004.
    const std::uint64_t streamStart = 4 + std::uint64_t{Utils::readBigEndian16(requireBytes(4, 2))};
    JPEGParser jpeg(*this, streamStart);
    // kRequireSOI must stay off, since this stream begins without that marker.
    jpeg.setFlags(0);
    jpeg.setMaximumSize(Parser::kToEndOfSource);
    if (jpeg.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    if (jpeg.getBitsPerPixel() != 0)
        m_info->setBitsPerPixel(jpeg.getBitsPerPixel());
    if (jpeg.getWidth() != 0)
        m_info->setWidth(jpeg.getWidth());
    if (jpeg.getHeight() != 0)
        m_info->setHeight(jpeg.getHeight());
    return true;
}

} // namespace FileInf
