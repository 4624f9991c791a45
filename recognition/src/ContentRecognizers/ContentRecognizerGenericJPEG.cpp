#include "recognition/src/ContentRecognizers/ContentRecognizerGenericJPEG.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/JpegSegment.h"
#include "recognition/src/MpfIndex.h"

namespace ContentRecognition {

namespace {

bool isApplicationMarker(std::uint8_t marker)
{
    return marker >= 0xE0 && marker <= 0xEF;
}

} // namespace

ContentRecognizerGenericJPEG::ContentRecognizerGenericJPEG(Utils::DataView& view)
    : ContentRecognizerJPEG(view, contentTypeRecordAt(ctGenericJPEG))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerGenericJPEG::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerGenericJPEG>(view);
}

bool ContentRecognizerGenericJPEG::verify()
{
    const std::uint8_t* start = m_view.requireBytes(0, 20);
    return start[3] == 0xC4 || isApplicationMarker(start[3]) || isTableOrFrameMarker(start[3]);
}

// Markers that encoders write right after the start of image when they write no
// application segment: quantization tables, restart interval, comment, and the frame
// headers of baseline, extended, progressive and lossless coding (C4, C8 and CC are no
// frame headers).
bool ContentRecognizerGenericJPEG::isTableOrFrameMarker(std::uint8_t marker)
{
    return marker == 0xDB || marker == 0xDD || marker == 0xFE ||
           (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
}

std::uint64_t ContentRecognizerGenericJPEG::getSize()
{
    // The search bound counts from the candidate position, so a file is never measured
    // longer than the type's maximum.
    const std::uint64_t limit = contentTypeRecordAt(ctGenericJPEG).maximumSize;
    const std::uint8_t* start = m_view.requireBytes(0, 20);
    // The first segment (APP0) starts at 2; a length it cannot have leaves the walk there.
    std::uint64_t position = FileInf::jpegSegmentEnd(2, start + 4);
    if (position == FileInf::kNoSegment)
        position = 2;
    bool leadsToMarker = false;
    while (position < limit) {
        const std::uint8_t* segment = m_view.requireBytes(position, 4);
        if (segment[0] != 0xFF || !isApplicationMarker(segment[1])) {
            leadsToMarker = segment[0] == 0xFF && isMarkerAfterSegments(segment[1]);
            break;
        }
        const std::uint64_t next = FileInf::jpegSegmentEnd(position, segment + 2);
        if (next == FileInf::kNoSegment)
            break;
        position = next;
    }
    static constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};
    // In a run the search is shared with the candidates before: headers without an end
    // of their own would otherwise each search the same bytes up to the limit.
    const std::uint64_t found = m_memo ? m_memo->findEndOfImage(position, limit)
                                       : Utils::findInDataView(m_view, kEndOfImage, 2, position, limit);
    if (found == Utils::kNotFound) {
        if (!leadsToMarker)
            return 0;
        // No end of image: a picture cut short is found in doubt as far as its data go.
        FileInf::JPEGParser parser(m_view);
        parser.parse(FileInf::plSize);
        return endOfCutPicture(parser, limit);
    }
    if (!leadsToMarker)
        return endOfBrokenSegments(found + 2);
    return endBeforeSecondStart(position, found + 2);
}

// Where the application segments lead to no marker, a segment's length ran past the
// picture's own bytes: the picture lies in pieces, and what the walk and the search pass
// over may be another picture's. The bytes are in doubt, cut where a picture begins at a
// sector border (where files begin on a medium); the segments themselves may hold
// thumbnails, so a start off the borders is not taken for another file.
std::uint64_t ContentRecognizerGenericJPEG::endOfBrokenSegments(std::uint64_t end)
{
    const std::uint64_t other = findImageStartAtBorder(end - 2);
    if (other == Utils::kNotFound) {
        m_doubt = "its segments lead to no marker";
        return end;
    }
    m_doubt = "its segments lead to no marker; cut where another picture begins";
    return other;
}

// A marker that may follow the application segments: any but stuffing, fill, restart,
// start and end of image.
bool ContentRecognizerGenericJPEG::isMarkerAfterSegments(std::uint8_t marker)
{
    return marker != 0x00 && marker != 0xFF && (marker < 0xD0 || marker > 0xD9);
}

// Whether a JPEG begins at the offset as a file does: a start of image followed by a
// marker that may open an image.
bool ContentRecognizerGenericJPEG::beginsImageAt(std::uint64_t at)
{
    const std::uint8_t* bytes = m_view.getData(at, 4);
    return bytes != nullptr && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
           (bytes[3] == 0xC4 || isApplicationMarker(bytes[3]) || isTableOrFrameMarker(bytes[3]));
}

// The first sector border of the scanned data in (0, to) where a JPEG begins; kNotFound
// when there is none.
std::uint64_t ContentRecognizerGenericJPEG::findImageStartAtBorder(std::uint64_t to)
{
    constexpr std::uint64_t kSectorSize = 512;
    // The view's offset 0 is the candidate position; in a run the memo knows where that
    // lies in the scanned data.
    const std::uint64_t base = m_memo ? m_memo->getPosition() % kSectorSize : 0;
    for (std::uint64_t at = kSectorSize - base; at < to; at += kSectorSize)
        if (beginsImageAt(at))
            return at;
    return Utils::kNotFound;
}

// The first place in [from, to) where a JPEG begins as a file does: a start-of-image
// marker followed by a marker that may open an image; kNotFound when there is none.
std::uint64_t ContentRecognizerGenericJPEG::findImageStart(std::uint64_t from, std::uint64_t to)
{
    static constexpr std::uint8_t kStartOfImage[3] = {0xFF, 0xD8, 0xFF};
    while (from < to) {
        const std::uint64_t hit = Utils::findInDataView(m_view, kStartOfImage, 3, from, to);
        if (hit == Utils::kNotFound)
            return Utils::kNotFound;
        const std::uint8_t* marker = m_view.getData(hit + 3, 1);
        if (marker != nullptr && (*marker == 0xC4 || isApplicationMarker(*marker) || isTableOrFrameMarker(*marker)))
            return hit;
        from = hit + 1;
    }
    return Utils::kNotFound;
}

// The search for the end-of-image marker knows nothing of what it passes: it may run over
// the end of a picture whose tail lies elsewhere and on through another picture to that
// one's end. Its measure is kept only when no other picture begins before the end it
// found. When one does and the image's own markers still lead to an end of image, the
// start lay inside one of its segments (a thumbnail), and the measure stands.
// Otherwise the file ends where its structure breaks (the second start its markers run
// into, else the first start found): the bytes up to there are this picture's, but they
// are not a whole one.
std::uint64_t ContentRecognizerGenericJPEG::endBeforeSecondStart(std::uint64_t from, std::uint64_t end)
{
    const std::uint64_t other = findImageStart(from, end - 2);
    if (other == Utils::kNotFound) {
        // Only the application segments were walked; a file of another kind that begins
        // in the searched bytes ends this one there.
        m_provenEnd = from;
        m_pictureEnd = end;
        return endOfNamedImages(end);
    }
    FileInf::JPEGParser parser(m_view);
    const FileInf::EParseResult result = parser.parse(FileInf::plSize);
    if (result == FileInf::prComplete) {
        m_pictureEnd = end;
        return end;
    }
    // The cut never lengthens the search's measure.
    const std::uint64_t second = result == FileInf::prFailed ? parser.getSecondStart() : 0;
    const std::uint64_t cut = second != 0 && second < end ? second : other;
    // A picture cut short in its data in front of the other one ends where its data stop.
    if (cut == second)
        if (const std::uint64_t dataEnd = endOfCutPicture(parser, cut); dataEnd != 0)
            return dataEnd;
    m_doubt = "another picture begins before its end of image; cut where it begins";
    return cut;
}

// A phone's photo: where the picture's markers lead to the end of image the search found,
// the images its multi-picture index names behind it are the file's own.
std::uint64_t ContentRecognizerGenericJPEG::endOfNamedImages(std::uint64_t end)
{
    const std::uint64_t limit = contentTypeRecordAt(ctGenericJPEG).maximumSize;
    const std::uint64_t segment = FileInf::MpfIndex::findSegment(m_view, 0, limit);
    if (segment == 0)
        return end;
    FileInf::JPEGParser parser(m_view);
    if (parser.parse(FileInf::plSize) != FileInf::prComplete || parser.getSize() != end)
        return end;
    std::uint64_t size = end;
    followNamedImages(segment, size, limit);
    return size;
}

} // namespace ContentRecognition
