/*
 * Measures the JPEG from offset 0 and settles its flavour from the segments JPEGParser met. Camera
 * properties come from the TIFF structure inside the Exif segment. The flavour goes by precedence:
 * MPO, then readable Exif, then JFIF, then generic.
 */
#include "recognition/src/FileTypeJPEG.h"

#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeJPEG::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeJPEG>(source, fileSize, info);
}

bool FileTypeJPEG::analyze()
{
    JPEGParser jpeg(*this, 0, getExtent());
    // The whole file is this handler's: measure it to its end, however long.
    jpeg.setMaximumSize(Parser::kToEndOfSource);
    if (jpeg.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setEstimatedFileSize(jpeg.getSize());
    m_info->setByteOrder(boMSB);
    if (jpeg.getWidth() != 0)
        m_info->setWidth(jpeg.getWidth());
    if (jpeg.getHeight() != 0)
        m_info->setHeight(jpeg.getHeight());
    if (jpeg.getBitsPerPixel() != 0)
        m_info->setBitsPerPixel(jpeg.getBitsPerPixel());

    bool typed = false;
    if (const std::uint64_t exif = jpeg.getExifSegment(); exif != 0) {
        // A segment at 2 puts the TIFF header at 12, past marker, length and identifier. A block
        // that fails to parse does not refuse the file; it only leaves typed false.
        TiffParser parser(*this, exif + 10);
        if (parser.parse() != TiffParser::kFailed) {
            m_info->setFileType(ftExifJPEG);
            typed = true;
            readTiffProperties(*parser.getRoot(), parser, *m_info);
        }
    }
    // Must follow the Exif step, so that ftMPO replaces ftExifJPEG when both segments exist.
    if (jpeg.getMpfSegment() != 0) {
        m_info->setFileType(ftMPO);
        typed = true;
    }
    if (!typed)
        m_info->setFileType(jpeg.getJfifSegment() != 0 ? ftJFIFJPEG : ftGenericJPEG);
    return true;
}

} // namespace FileInf
