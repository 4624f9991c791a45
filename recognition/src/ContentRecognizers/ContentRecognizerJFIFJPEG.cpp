/*
 * Tells JFIF or CJFX JPEGs from those with an Exif segment right behind the first one, and
 * measures them with a JPEG parse. The result is the picture's end, the end of the last image its
 * index names, or the end of a cut picture's data.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerJFIFJPEG.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/JpegSegment.h"

#include <cstring>

namespace ContentRecognition {

ContentRecognizerJFIFJPEG::ContentRecognizerJFIFJPEG(Utils::DataView& view)
    : ContentRecognizerJPEG(view, contentTypeRecordAt(ctJFIFJPEG))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerJFIFJPEG::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerJFIFJPEG>(view);
}

bool ContentRecognizerJFIFJPEG::verify()
{
    const std::uint8_t* start = m_view.requireBytes(0, 20);
    if (std::memcmp(start + 6, "JFIF\0", 5) != 0 && std::memcmp(start + 6, "CJFX", 4) != 0)
        return false;
    const std::uint64_t next = FileInf::jpegSegmentEnd(2, start + 4);
    if (next == FileInf::kNoSegment)
        return false;
    // With an APP0 length of 16, the next segment starts at 20 and its identifier is compared at
    // 24.
    const std::uint8_t* segment = m_view.requireBytes(next, 8);
    return std::memcmp(segment + 4, "Exif", 4) != 0;
}

std::uint64_t ContentRecognizerJFIFJPEG::getSize()
{
    FileInf::JPEGParser parser(m_view);
    if (parser.parse(FileInf::plSize) != FileInf::prComplete)
        return endOfCutPicture(parser, contentTypeRecordAt(ctJFIFJPEG).maximumSize);
    std::uint64_t size = parser.getSize();
    // Must be set before the index is followed: followNamedImages gives up while it is 0. When
    // that call refuses, size keeps the primary picture's end.
    m_pictureEnd = size;
    // A phone's photo: the images its index names behind the picture are the file's own.
    followNamedImages(parser.getMpfSegment(), size, contentTypeRecordAt(ctJFIFJPEG).maximumSize);
    return size;
}

} // namespace ContentRecognition
