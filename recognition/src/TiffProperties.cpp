/*
 * Fills a FileInfo with camera names, picture size, exposure data and a time from a TIFF tree that
 * has already been parsed. readTiffProperties makes two passes over the tree: the first collects
 * the properties of every IFD it reaches, the second looks for a substitute time if none was
 * found. The FileInfo is the shared state: its presence flags let the first exposure value and
 * time stand, while sizes compete by area. Its fileType must be set beforehand, since it decides
 * which vendor-specific size tags are consulted. Values are fetched through the reader, and one
 * that cannot be read is treated as absent.
 */
#include "recognition/src/TiffProperties.h"

#include "core/src/DataAccessError.h"
#include "core/src/TextUtils.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/TiffFile.h"
#include "recognition/src/TiffIFD.h"
#include "recognition/src/TiffTag.h"

#include <cmath>
#include <string>

namespace FileInf {

namespace {

namespace Tag {
constexpr std::uint16_t kPanasonicWidth = 0x0002;
constexpr std::uint16_t kPanasonicHeight = 0x0003;
constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kMake = 0x010F;
constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kDateTime = 0x0132;
constexpr std::uint16_t kExposureTime = 0x829A;
constexpr std::uint16_t kFNumber = 0x829D;
constexpr std::uint16_t kISOSpeedRatings = 0x8827;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTimeDigitized = 0x9004;
constexpr std::uint16_t kShutterSpeedValue = 0x9201;
constexpr std::uint16_t kApertureValue = 0x9202;
constexpr std::uint16_t kKodakWidth = 0xFD00;
constexpr std::uint16_t kKodakHeight = 0xFD01;
} // namespace Tag

constexpr std::uint32_t kMaxNameText = 512;
constexpr std::uint32_t kMaxTimeText = 64;
// Nesting of the tree is bounded by the parser; this only guards the recursion here.
constexpr std::uint32_t kMaxDepth = 64;

// A value read through a tag that lies partly outside its own bytes throws; for the
// property reader such a value is simply absent.
template <class Read>
bool tryRead(Read read)
{
    // Other exceptions pass through to the caller.
    try {
        return read();
    } catch (const Utils::DataAccessError&) {
        return false;
    }
}

bool readText(const TiffTag& tag, Utils::DataView& reader, std::uint32_t maximum, std::string& text)
{
    return tryRead([&] { return tag.getText(reader, maximum, text); });
}

bool readUnsigned(const TiffTag* tag, Utils::DataView& reader, std::uint32_t& value)
{
    // Accepting null lets callers pass the result of findTag directly, so a missing tag and an
    // unreadable one look the same.
    return tag != nullptr && tryRead([&] { return tag->getUnsigned(reader, value); });
}

bool readRational(const TiffTag* tag, Utils::DataView& reader, std::uint32_t& numerator, std::uint32_t& denominator)
{
    return tag != nullptr && tryRead([&] { return tag->getRational(reader, numerator, denominator); });
}

// A rational as a number: signed for SRATIONAL entries, unsigned otherwise.
double rationalValue(const TiffTag& tag, std::uint32_t numerator, std::uint32_t denominator)
{
    // The parts arrive as raw 32-bit patterns. For SRATIONAL 0xFFFFFFFF over 1 means -1, where the
    // unsigned reading would give 4294967295. Callers rule out a zero denominator first.
    if (tag.getType() == TiffType::kSRational)
        return static_cast<double>(static_cast<std::int32_t>(numerator)) /
               static_cast<double>(static_cast<std::int32_t>(denominator));
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The larger picture wins: a preview in IFD0 never hides the full image of a sub-IFD.
void setSizePair(FileInfo& info, std::uint32_t width, std::uint32_t height)
{
    if (info.isPresent(fipWidth) && info.isPresent(fipHeight)) {
        // Compared by area in 64 bits, as the product of two 32-bit sides can exceed 32 bits. 4000
        // x 3000 (12,000,000) replaces 160 x 120 (19,200); on equal area the earlier pair stays.
        if (std::uint64_t{width} * height <= std::uint64_t{info.width} * info.height)
            return;
    }
    info.setWidth(width);
    info.setHeight(height);
}

void readSizePair(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info, std::uint16_t widthId,
                  std::uint16_t heightId)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Both sides must come from the same IFD; a lone width or height is dropped, so that sides of
    // two pictures are not combined.
    if (readUnsigned(ifd.findTag(widthId, false), reader, width) &&
        readUnsigned(ifd.findTag(heightId, false), reader, height))
        setSizePair(info, width, height);
}

void readName(const TiffIFD& ifd, Utils::DataView& reader, std::uint16_t id, bool topLevel, bool present,
              void (FileInfo::*set)(const std::string&), FileInfo& info)
{
    const TiffTag* tag = ifd.findTag(id, false);
    if (tag == nullptr)
        return;
    // A top-level IFD overwrites a name found earlier. Deeper IFDs merely fill a gap, and only
    // with ASCII text, because the same id can hold something else in a maker note.
    if (!topLevel && (tag->getType() != TiffType::kAscii || present))
        return;
    std::string text;
    if (readText(*tag, reader, kMaxNameText, text))
        (info.*set)(Utils::trim(text));
}

void readFNumber(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info)
{
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    // An FNumber tag settles the matter even when its value is unusable; the aperture value is
    // consulted only if the tag is missing.
    if (const TiffTag* tag = ifd.findTag(Tag::kFNumber, false)) {
        if (readRational(tag, reader, numerator, denominator) && denominator != 0) {
            const double value = rationalValue(*tag, numerator, denominator);
            if (std::isfinite(value) && value > 0)
                info.setFNumber(static_cast<float>(value));
        }
        return;
    }
    const TiffTag* aperture = ifd.findTag(Tag::kApertureValue, false);
    if (readRational(aperture, reader, numerator, denominator) && denominator != 0) {
        const double apex = rationalValue(*aperture, numerator, denominator);
        // The APEX aperture value v stands for the f-number sqrt(2)^v: 4 gives f/4 and 5 gives
        // about f/5.66. The limit below rejects absurd input, such as 40, which would give
        // 1,048,576.
        const double value = std::pow(std::sqrt(2.0), apex);
        if (std::isfinite(value) && value > 0 && value < 1e6)
            info.setFNumber(static_cast<float>(value));
    }
}

void readExposureTime(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info)
{
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    // Kept as the fraction in the file, without a detour through floating point. As with the
    // f-number, the presence of this tag rules out the APEX fallback.
    if (const TiffTag* tag = ifd.findTag(Tag::kExposureTime, false)) {
        if (readRational(tag, reader, numerator, denominator))
            info.setExposureTime(numerator, denominator);
        return;
    }
    const TiffTag* shutter = ifd.findTag(Tag::kShutterSpeedValue, false);
    // A shutter value of zero is treated as absent here, before the conversion is tried.
    if (!readRational(shutter, reader, numerator, denominator) || numerator == 0 || denominator == 0)
        return;
    std::uint64_t timeNumerator = 0;
    std::uint64_t timeDenominator = 0;
    if (exposureFromShutterSpeed(rationalValue(*shutter, numerator, denominator), timeNumerator, timeDenominator))
        info.setExposureTime(timeNumerator, timeDenominator);
}

// The capture time: DateTimeOriginal, else DateTimeDigitized, of a photo IFD.
void readCaptureTime(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info)
{
    std::string text;
    for (const std::uint16_t id : {Tag::kDateTimeOriginal, Tag::kDateTimeDigitized}) {
        const TiffTag* tag = ifd.findTag(id, false);
        // If the first tag is missing or its text cannot be read, the loop moves on to the second.
        if (tag != nullptr && readText(*tag, reader, kMaxTimeText, text)) {
            info.setTimeStamp(text);
            return;
        }
    }
}

// DateTime is when the file was last written, which editing programs change: it stands in
// for the capture time only when no IFD of the tree has one.
void readModificationTime(const TiffNode& node, Utils::DataView& reader, FileInfo& info, std::uint32_t depth)
{
    // The presence test does two jobs: it skips the whole pass when a capture time is known, and
    // it stops the remaining recursion once one DateTime has been taken.
    if (depth > kMaxDepth || info.isPresent(fipTimeStamp))
        return;
    if (node.getKind() == tnkIFD) {
        std::string text;
        const TiffTag* tag = node.findTag(Tag::kDateTime, false);
        if (tag != nullptr && readText(*tag, reader, kMaxTimeText, text)) {
            info.setTimeStamp(text);
            return;
        }
    }
    // Tags are visited as well because sub-IFDs and embedded files hang under the tag that points
    // to them.
    for (std::size_t i = 0; i < node.getTagCount(); ++i)
        readModificationTime(node.getTag(i), reader, info, depth + 1);
    for (std::size_t i = 0; i < node.getIFDCount(); ++i)
        readModificationTime(node.getIFD(i), reader, info, depth + 1);
    for (std::size_t i = 0; i < node.getFileCount(); ++i)
        readModificationTime(node.getFile(i), reader, info, depth + 1);
}

void readNode(const TiffNode& node, Utils::DataView& reader, FileInfo& info, std::uint32_t depth)
{
    if (depth > kMaxDepth)
        return;
    // The node's own values are taken before those of its descendants. For properties where the
    // first value stands, an IFD therefore takes precedence over the sub-IFDs under its tags.
    if (node.getKind() == tnkIFD)
        readTiffIFDProperties(static_cast<const TiffIFD&>(node), reader, info);
    for (std::size_t i = 0; i < node.getTagCount(); ++i)
        readNode(node.getTag(i), reader, info, depth + 1);
    for (std::size_t i = 0; i < node.getIFDCount(); ++i)
        readNode(node.getIFD(i), reader, info, depth + 1);
    for (std::size_t i = 0; i < node.getFileCount(); ++i)
        readNode(node.getFile(i), reader, info, depth + 1);
}

} // namespace

// Converts an APEX shutter speed v, meaning 2^-v seconds, into a fraction with 1 on one side. On
// false the outputs are left unchanged.
bool exposureFromShutterSpeed(double apexValue, std::uint64_t& numerator, std::uint64_t& denominator)
{
    // Cameras range from about 2^-15 s (an hour-long exposure would be -12) to 2^-20 s;
    // beyond that the value is noise, and 2^v would overflow any integer.
    if (!std::isfinite(apexValue) || apexValue < -32.0 || apexValue > 32.0)
        return false;
    if (apexValue > 0) {
        // Rounded to the nearest whole number: 7 gives 1/128 and 6.9 (about 119.4) gives 1/119. As
        // v is positive the power is at least 1, so the denominator cannot become 0; the largest,
        // 2^32, fits into 64 bits.
        const double t = std::floor(std::pow(2.0, apexValue) + 0.5);
        numerator = 1;
        denominator = static_cast<std::uint64_t>(t);
        return true;
    }
    // Exposures of one second or longer: 2^-v seconds.
    const double seconds = std::floor(std::pow(2.0, -apexValue) + 0.5);
    // For example, -2.3 gives about 4.92 and is stored as 5/1; 0 gives 1/1.
    numerator = static_cast<std::uint64_t>(seconds);
    denominator = 1;
    return true;
}

// Returns the id of the tag an IFD hangs under, or 0 for a top-level IFD. An IFD of an embedded
// file has that file as its parent, so the tag is found one step higher.
std::uint16_t getParentTagId(const TiffIFD& ifd)
{
    const TiffNode* parent = ifd.getParent();
    if (parent == nullptr)
        return 0;
    if (parent->getKind() == tnkTag)
        return static_cast<const TiffTag*>(parent)->getId();
    if (parent->getKind() == tnkFile) {
        const TiffNode* above = parent->getParent();
        if (above != nullptr && above->getKind() == tnkTag)
            return static_cast<const TiffTag*>(above)->getId();
    }
    return 0;
}

void readTiffIFDProperties(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info)
{
    const std::uint16_t parentTag = getParentTagId(ifd);
    const bool topLevel = parentTag == 0;
    // Exposure data and capture time are taken from top-level IFDs and the Exif IFD alone. Other
    // sub-IFDs, such as maker notes, may use the same ids with another meaning.
    const bool photoIFD = topLevel || parentTag == TiffTagId::kExifIFD;

    readName(ifd, reader, Tag::kMake, topLevel, info.isPresent(fipDeviceBrand), &FileInfo::setDeviceBrand, info);
    readName(ifd, reader, Tag::kModel, topLevel, info.isPresent(fipDeviceModel), &FileInfo::setDeviceModel, info);
    // Not limited to photo IFDs, since the full image may sit in any sub-IFD; setSizePair picks
    // the largest.
    readSizePair(ifd, reader, info, Tag::kImageWidth, Tag::kImageLength);
    // Ids this low are reused elsewhere, for instance for coordinates in a GPS IFD, so both the
    // file type and the top level are required.
    if ((info.fileType == ftRW2 || info.fileType == ftLeicaPanasonicRAW) && topLevel)
        readSizePair(ifd, reader, info, Tag::kPanasonicWidth, Tag::kPanasonicHeight);
    if (info.fileType == ftKDC)
        readSizePair(ifd, reader, info, Tag::kKodakWidth, Tag::kKodakHeight);
    if (!info.isPresent(fipFNumber) && photoIFD)
        readFNumber(ifd, reader, info);
    if (!info.isPresent(fipExposureTime) && photoIFD)
        readExposureTime(ifd, reader, info);
    if (!info.isPresent(fipISOSpeedRatings) && photoIFD) {
        std::uint32_t iso = 0;
        if (readUnsigned(ifd.findTag(Tag::kISOSpeedRatings, false), reader, iso))
            info.setISOSpeedRatings(iso);
    }
    if (!info.isPresent(fipTimeStamp) && photoIFD)
        readCaptureTime(ifd, reader, info);
}

void readTiffProperties(const TiffNode& node, Utils::DataView& reader, FileInfo& info)
{
    // The order matters: the second pass may use DateTime only after every IFD has had its chance
    // to supply a capture time.
    readNode(node, reader, info, 0);
    readModificationTime(node, reader, info, 0);
}

} // namespace FileInf
