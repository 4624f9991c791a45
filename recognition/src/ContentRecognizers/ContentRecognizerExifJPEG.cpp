#include "recognition/src/ContentRecognizers/ContentRecognizerExifJPEG.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/FindInDataView.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/JpegSegment.h"
#include "recognition/src/MpfIndex.h"
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace ContentRecognition {

namespace {

constexpr const char* kLogTag = "src/ContentRecognizers/ContentRecognizerExifJPEG";
constexpr std::uint16_t kModelTag = 0x0110;
constexpr std::uint64_t kSectorSize = 512;

std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple)
{
    const std::uint64_t rest = value % multiple;
    return rest == 0 ? value : value + (multiple - rest);
}

// Cameras whose Exif segment is followed by raw data instead of a JPEG marker stream: the
// file has a fixed length behind the segment. "DiMAGE G530" stands before "DiMAGE G5",
// which it contains.
struct FixedLengthModel {
    const char* model;
    std::uint64_t length;
    bool fromSegmentStart; // rounded from two bytes before the segment's end
};

constexpr std::array<FixedLengthModel, 6> kFixedLengthModels = {{
    {"KD-510Z", 10265088, false},
    {"KD-400Z", 7998464, true},
    {"DiMAGE G4", 7907328, false},
    {"DiMAGE G530", 10454016, false},
    {"DiMAGE G5", 10265088, false},
    {"DiMAGE G6", 12166656, false},
}};

} // namespace

ContentRecognizerExifJPEG::ContentRecognizerExifJPEG(Utils::DataView& view)
    : ContentRecognizerJPEG(view, contentTypeRecordAt(ctExifJPEG))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerExifJPEG::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerExifJPEG>(view);
}

bool ContentRecognizerExifJPEG::verify()
{
    // Segments before the Exif block are application segments; a file whose Exif block
    // would start beyond the largest Exif JPEG is none.
    const std::uint64_t limit = contentTypeRecordAt(ctExifJPEG).maximumSize;
    std::uint64_t position = 2;
    while (position < limit) {
        const std::uint8_t* segment = m_view.requireBytes(position, 14);
        if (segment[1] == 0xE1 && std::memcmp(segment + 4, "Exif", 4) == 0) {
            m_exifSegment = position;
            return true;
        }
        if (segment[0] != 0xFF || segment[1] < 0xE0 || segment[1] > 0xEF)
            return false;
        position = FileInf::jpegSegmentEnd(position, segment + 2);
        if (position == FileInf::kNoSegment)
            return false;
    }
    return false;
}

std::uint64_t ContentRecognizerExifJPEG::sizeOfModelWithoutMarker(const std::string& model,
                                                                  std::uint64_t segmentEnd) const
{
    for (const FixedLengthModel& entry : kFixedLengthModels) {
        if (model.find(entry.model) == std::string::npos)
            continue;
        if (entry.fromSegmentStart)
            return roundUp(segmentEnd - 2, 16) + entry.length;
        return roundUp(segmentEnd, 16) + entry.length;
    }
    return 0;
}

std::uint64_t ContentRecognizerExifJPEG::getSize()
{
    if (m_exifSegment == 0)
        return 0;
    m_fileType = FileInf::ftExifJPEG;
    const std::uint64_t segment = m_exifSegment;
    const std::uint64_t segmentEnd = segment + Utils::readBigEndian16(m_view.requireBytes(segment, 14) + 2) + 2;

    FileInf::TiffParser tiff(m_view, segment + 10);
    const bool tiffParsed = tiff.parse() != FileInf::TiffParser::kFailed;
    std::string model;
    if (tiffParsed) {
        if (const FileInf::TiffTag* tag = tiff.getRoot()->findTag(kModelTag, false)) {
            std::string text;
            try {
                if (tag->getText(tiff, 128, text))
                    model = Utils::trim(text);
            } catch (const Utils::DataAccessError&) {
            }
        }
    }

    if (m_view.require<std::uint8_t>(segmentEnd) != 0xFF) {
        KV_LOG(kLogTag, Log::kDebug) << "Model " << model;
        if (const std::uint64_t fixed = sizeOfModelWithoutMarker(model, segmentEnd); fixed != 0) {
            // The length is the model's, not the data's: only the segments are walked.
            m_provenEnd = segmentEnd;
            return fixed;
        }
    }

    FileInf::JPEGParser jpeg(m_view, 0, m_view.getExtent());
    if (jpeg.parse(FileInf::plMetadata | FileInf::plFileType | FileInf::plSize) == FileInf::prFailed) {
        m_fileType = jpeg.getFileType();
        return endOfCutPicture(jpeg, contentTypeRecordAt(ctExifJPEG).maximumSize);
    }
    m_fileType = jpeg.getFileType();
    m_mpfSegment = jpeg.getMpfSegment();
    std::uint64_t size = jpeg.getSize();
    m_pictureEnd = size;
    // The parse vouches for the picture up to its end of image; what is added behind it
    // below comes from the Exif structure's claim or from a search, and gives way to a
    // file that begins there.
    m_provenEnd = size;
    m_provenEndWhole = size != 0;

    // A TIFF structure may reach past the picture; it counts when an end-of-image marker
    // closes it and nothing in between begins another file. A maker note's offset may
    // point anywhere, and behind a picture there often lies the next one, whose end of
    // image would close the structure as well.
    if (tiffParsed) {
        const FileInf::TiffAnalyzer analyzer(tiff);
        if (analyzer.isSized()) {
            const std::uint64_t tiffEnd = segment + 10 + analyzer.getEnd();
            if (tiffEnd > size && tiffEnd <= contentTypeRecordAt(ctExifJPEG).maximumSize &&
                !beginsAnotherFile(size, tiffEnd)) {
                const std::uint8_t* last = m_view.getData(tiffEnd - 1, 1);
                if (last != nullptr && *last == 0xD9)
                    size = tiffEnd;
            }
        }
    }

    // No end of image, and no Exif structure closed by one: a picture cut short is found in
    // doubt as far as its data go.
    if (size == 0)
        return endOfCutPicture(jpeg, contentTypeRecordAt(ctExifJPEG).maximumSize);

    // The images the index names behind the primary are the file's own.
    const bool named = followNamedImages(m_mpfSegment, size, contentTypeRecordAt(ctExifJPEG).maximumSize);
    if (m_fileType == FileInf::ftMPO && !named) {
        const std::uint64_t second = secondPicture(size);
        // The second picture, parsed at its place behind the first one's end of image, is
        // the file's own.
        if (second != size && (size == m_provenEnd || (m_provenEnd != 0 && secondPicture(m_provenEnd) == second)))
            m_provenEnd = second;
        size = second;
    }

    // A trailer some editors append after the picture ends in this mark; it belongs to the
    // picture only where no other picture begins before it (the next one may carry its own).
    static constexpr char kTrailer[] = "cbipcbbl";
    const std::uint64_t trailer = Utils::findInDataView(m_view, kTrailer, 8, size, size + 4096);
    if (trailer != Utils::kNotFound && !beginsAnotherFile(size, trailer + 8))
        return trailer + 8;

    if (model.find("DYNAX 5D") != std::string::npos)
        return dynaxPreview(size);
    return size;
}

// Whether a picture begins in [from, to) where files begin on a medium: a start-of-image
// marker followed by the marker of a segment, at a 512-byte border of the scanned data.
// The candidate's own start (offset 0, where a picture measured as nothing starts the
// range) is none.
bool ContentRecognizerExifJPEG::beginsAnotherFile(std::uint64_t from, std::uint64_t to) const
{
    // The view's offset 0 is the candidate position; in a run the memo knows where that
    // lies in the scanned data.
    const std::uint64_t base = m_memo ? m_memo->getPosition() % kSectorSize : 0;
    for (std::uint64_t at = roundUp(base + std::max<std::uint64_t>(from, 1), kSectorSize) - base; at < to;
         at += kSectorSize) {
        const std::uint8_t* bytes = m_view.getData(at, 4);
        if (bytes == nullptr)
            return false;
        if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && FileInf::isJpegMarker(bytes[3]) &&
            (bytes[3] < 0xD0 || bytes[3] > 0xD9))
            return true;
    }
    return false;
}

// The second picture of a multi-picture file starts at the next multiple of 64, where the
// first picture's MPF index lists it: a multi-picture file that lists itself alone may be
// followed there by the next file.
std::uint64_t ContentRecognizerExifJPEG::secondPicture(std::uint64_t size)
{
    try {
        const std::uint64_t start = roundUp(size, 64);
        if (!mpfListsImageAt(start))
            return size;
        FileInf::JPEGParser second(m_view, start);
        if (second.parse(FileInf::plMetadata | FileInf::plFileType | FileInf::plSize) != FileInf::prFailed &&
            second.getFileType() == FileInf::ftMPO)
            return start + second.getSize();
    } catch (...) {
    }
    return size;
}

// Whether the first picture's MPF index (a TIFF structure behind "MPF\0", whose offsets
// count from its byte-order mark) has an entry for an image that starts at the offset.
bool ContentRecognizerExifJPEG::mpfListsImageAt(std::uint64_t start)
{
    constexpr std::uint16_t kEntryTag = 0xB002;
    constexpr std::uint32_t kMaxTags = 64;
    constexpr std::uint32_t kMaxImages = 64;
    if (m_mpfSegment == 0)
        return false;
    const std::uint64_t header = m_mpfSegment + 8; // past the marker, the length and "MPF\0"
    const std::uint8_t* order = m_view.getData(header, 8);
    if (order == nullptr || start <= header)
        return false;
    const std::uint32_t byteOrder = order[0] == 'I' && order[1] == 'I' ? 1 : 0;
    const std::uint64_t directory = header + Utils::readOrdered32(order + 4, byteOrder);
    const std::uint8_t* count = m_view.getData(directory, 2);
    if (count == nullptr)
        return false;
    const std::uint32_t tags = std::min<std::uint32_t>(Utils::readOrdered16(count, byteOrder), kMaxTags);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* tag = m_view.getData(directory + 2 + 12 * std::uint64_t{i}, 12);
        if (tag == nullptr)
            return false;
        if (Utils::readOrdered16(tag, byteOrder) != kEntryTag)
            continue;
        const std::uint32_t images = std::min<std::uint32_t>(Utils::readOrdered32(tag + 4, byteOrder) / 16, kMaxImages);
        const std::uint64_t entries = header + Utils::readOrdered32(tag + 8, byteOrder);
        for (std::uint32_t k = 0; k < images; ++k) {
            const std::uint8_t* entry = m_view.getData(entries + 16 * std::uint64_t{k}, 16);
            if (entry == nullptr)
                return false;
            if (header + Utils::readOrdered32(entry + 8, byteOrder) == start)
                return true;
        }
        return false;
    }
    return false;
}

// The Dynax 5D writes a preview JPEG at the next 1024-byte boundary behind the picture.
std::uint64_t ContentRecognizerExifJPEG::dynaxPreview(std::uint64_t size)
{
    try {
        const std::uint64_t start = roundUp(size, 1024) + 4;
        const std::uint8_t* bytes = m_view.getData(start, 2);
        if (bytes == nullptr || bytes[0] != 0xD8 || bytes[1] != 0xFF)
            return size;
        static constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};
        const std::uint64_t hit = Utils::findInDataView(m_view, kEndOfImage, 2, start, start + 131072);
        if (hit != Utils::kNotFound)
            return hit + 2;
    } catch (...) {
    }
    return size;
}

} // namespace ContentRecognition
