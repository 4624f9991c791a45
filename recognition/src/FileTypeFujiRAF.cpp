/*
 * Takes the picture size from a table of big-endian records and the camera properties from the
 * embedded JPEG's Exif block. Two absolute offsets in the header lead to these parts. The records
 * are walked first, then JPEGParser finds the Exif segment and TiffParser reads it, so a size may
 * already be in the record when a later step refuses the file.
 */
#include "recognition/src/FileTypeFujiRAF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

namespace FileInf {

namespace {

// A larger count refuses the file before the walk, so a garbage 32-bit count cannot drive billions
// of steps.
constexpr std::uint32_t kMaxRecords = 512;
constexpr std::uint16_t kImageSizeRecord = 0x0121;

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeFujiRAF::create(Utils::DataView& source, std::uint64_t fileSize,
                                                         FileInfo* info)
{
    return std::make_unique<FileTypeFujiRAF>(source, fileSize, info);
}

bool FileTypeFujiRAF::analyze()
{
    const std::uint64_t jpegOffset = Utils::readBigEndian32(requireBytes(84, 4));
    const std::uint64_t recordsOffset = Utils::readBigEndian32(requireBytes(92, 4));
    const std::uint32_t count = Utils::readBigEndian32(requireBytes(recordsOffset, 4));
    if (count > kMaxRecords)
        return false;
    std::uint64_t position = recordsOffset + 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* header = requireBytes(position, 4);
        const std::uint16_t tag = Utils::readBigEndian16(header);
        const std::uint16_t length = Utils::readBigEndian16(header + 2);
        // Only the bytes the record declares belong to it.
        if (tag == kImageSizeRecord && length >= 4) {
            // Height is stored before width.
            const std::uint8_t* data = requireBytes(position + 4, 4);
            m_info->setHeight(Utils::readBigEndian16(data));
            m_info->setWidth(Utils::readBigEndian16(data + 2));
        }
        // The length leaves out the record's own 4-byte header: a record at 100 with length 4 puts
        // the next at 108, and a zero length still advances.
        position += 4 + std::uint64_t{length};
    }

    JPEGParser jpeg(*this, jpegOffset);
    jpeg.setFlags(JPEGParser::kRequireSOI);
    // The preview is this file's own: no search limit short of its end.
    jpeg.setMaximumSize(Parser::kToEndOfSource);
    if (jpeg.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    m_info->setFileType(ftRAF);
    if (const std::uint64_t exif = jpeg.getExifSegment(); exif != 0) {
        // The segment offset counts from the start of the JPEG, hence the added jpegOffset; 10
        // skips marker (2), length (2) and Exif identifier (6).
        TiffParser parser(*this, jpegOffset + exif + 10);
        if (parser.parse() == TiffParser::kFailed)
            return false;
        m_info->setByteOrder(parser.getRoot()->getByteOrder());
        readTiffProperties(*parser.getRoot(), parser, *m_info);
    }
    return true;
}

} // namespace FileInf
