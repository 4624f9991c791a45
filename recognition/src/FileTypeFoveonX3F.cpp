/*
 * Finds the section directory near the end of the file and reads from it the EXIF data inside
 * embedded images and a list of name and value texts. analyze takes the directory entries in
 * order, calling readEmbeddedExif for image sections and readPropertySection for the first
 * property section, where it stops. Each pair of texts goes through readUtf16String to
 * applyProperty, which turns the known names into record fields. EXIF values are thus already in
 * the record when the properties arrive, and properties may replace them.
 */
#include "recognition/src/FileTypeFoveonX3F.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"
#include "core/src/TextUtils.h"
#include "core/src/Time.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>

namespace FileInf {

namespace {

constexpr std::uint32_t kMaxDirectoryEntries = 100;
constexpr std::uint32_t kMaxProperties = 1024;

// The leading integer of a text, as the C library's atoi reads it (blanks, a sign, digits)
// but independent of the locale and without overflow: none when there is no number or it
// does not fit.
std::optional<std::int64_t> leadingInteger(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    // from_chars accepts a minus but no plus, so a plus is stepped over here. Text after the
    // digits is ignored: "250 ms" gives 250.
    if (at < text.size() && text[at] == '+')
        ++at;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc())
        return std::nullopt;
    return value;
}

// The leading decimal fraction of a text, in the C locale's form ("2.8"), whatever the
// user's locale.
std::optional<double> leadingDecimal(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + at, text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeFoveonX3F::create(Utils::DataView& source, std::uint64_t fileSize,
                                                           FileInfo* info)
{
    return std::make_unique<FileTypeFoveonX3F>(source, fileSize, info);
}

bool FileTypeFoveonX3F::analyze()
{
    const std::uint8_t* header = requireBytes(0, 232);
    m_info->setWidth(Utils::readLittleEndian32(header + 28));
    m_info->setHeight(Utils::readLittleEndian32(header + 32));

    // The section directory sits at the end of the file.
    const std::uint32_t unit = getUnitSize();
    const std::uint64_t units = getUnitCount();
    const std::uint64_t searchEnd = getExtent();
    // Only the last two units are searched: with 10 units of 4096 bytes, from 32768 on. One unit
    // or none starts at 0, since units - 2 would wrap.
    const std::uint64_t searchStart = units <= 1 ? 0 : unit * (units - 2);
    const std::uint64_t directory = Utils::findInDataView(*this, "SECd", 4, searchStart, searchEnd);
    if (directory == Utils::kNotFound)
        return false;
    const std::uint32_t count = Utils::readLittleEndian32(requireBytes(directory, 12) + 8);
    if (count > kMaxDirectoryEntries)
        return false;
    m_info->setFileType(ftX3F);

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = requireBytes(directory + 12 + 12 * std::uint64_t{i}, 12);
        const std::uint64_t offset = Utils::readLittleEndian32(entry);
        const std::uint64_t length = Utils::readLittleEndian32(entry + 4);
        // Three letters are compared, so that IMAG and IMA2 both match.
        if (std::memcmp(entry + 8, "IMA", 3) == 0) {
            readEmbeddedExif(offset, length);
        } else if (std::memcmp(entry + 8, "PROP", 4) == 0) {
            readPropertySection(offset);
            return true;
        }
    }
    return true;
}

void FileTypeFoveonX3F::readEmbeddedExif(std::uint64_t offset, std::uint64_t length)
{
    static constexpr std::uint8_t kExifStart[4] = {0xFF, 0xD8, 0xFF, 0xE1};
    // No EXIF start within the section's bytes just means there is nothing to add.
    const std::uint64_t hit = Utils::findInDataView(*this, kExifStart, 4, offset, offset + length);
    if (hit == Utils::kNotFound)
        return;
    // Past SOI, the APP1 marker, its length and "Exif" with its two zero bytes.
    TiffParser parser(*this, hit + 12);
    if (parser.parse() == TiffParser::kFailed)
        return;
    m_info->setByteOrder(parser.getRoot()->getByteOrder());
    readTiffProperties(*parser.getRoot(), parser, *m_info);
}

// Gives the text up to its zero unit as UTF-8. An empty text is a valid result; none means that
// the data could not be read or no zero unit came within kMaxStringUnits or the file, so a text is
// never returned cut short.
std::optional<std::string> FileTypeFoveonX3F::readUtf16String(std::uint64_t offset)
{
    std::u16string text;
    std::uint32_t units = kMaxStringUnits;
    const std::uint64_t extent = getExtent();
    if (offset >= extent)
        return std::nullopt;
    if (extent - offset < 2 * std::uint64_t{units})
        units = static_cast<std::uint32_t>((extent - offset) / 2);
    // One read for the whole stretch where the view serves it, unit by unit otherwise.
    const std::uint8_t* block = getData(offset, 2 * units);
    for (std::uint32_t i = 0; i < units; ++i) {
        const std::uint8_t* unit = block != nullptr ? block + 2 * i : getData(offset + 2 * std::uint64_t{i}, 2);
        if (unit == nullptr)
            return std::nullopt;
        const auto code = static_cast<char16_t>(Utils::readLittleEndian16(unit));
        if (code == 0)
            return Utils::wideToUtf8(text);
        text.push_back(code);
    }
    return std::nullopt;
}

void FileTypeFoveonX3F::readPropertySection(std::uint64_t offset)
{
    const std::uint32_t count = Utils::readLittleEndian32(requireBytes(offset, 24) + 8);
    const std::uint64_t entries = offset + 24;
    // The texts start after all stated entries, so this uses count and not the capped number. With
    // offset 1000 and count 3 the entries begin at 1024 and the texts at 1048; indices count
    // 16-bit units, so index 5 is at 1058.
    const std::uint64_t strings = entries + 8 * std::uint64_t{count};
    // Real lists hold a few dozen pairs; the cap bounds the work a forged count can cause.
    const std::uint32_t used = std::min(count, kMaxProperties);
    for (std::uint32_t i = 0; i < used; ++i) {
        // An entry the file does not hold ends the list with an exception.
        const std::uint8_t* entry = requireBytes(entries + 8 * std::uint64_t{i}, 8);
        // Both indices are taken out before the first text is read, since that read may reuse the
        // buffer entry points into.
        const std::uint64_t nameIndex = Utils::readLittleEndian32(entry);
        const std::uint64_t valueIndex = Utils::readLittleEndian32(entry + 4);
        const std::optional<std::string> name = readUtf16String(strings + 2 * nameIndex);
        // A text that cannot be read costs only its own pair.
        if (!name)
            continue;
        const std::optional<std::string> value = readUtf16String(strings + 2 * valueIndex);
        if (!value)
            continue;
        applyProperty(*name, *value);
    }
}

void FileTypeFoveonX3F::applyProperty(const std::string& name, const std::string& value)
{
    if (name == "CAMMANUF") {
        m_info->setDeviceBrand(value);
    } else if (name == "CAMMODEL") {
        m_info->setDeviceModel(value);
    } else if (name == "AP_DESC" || (name == "APERTURE" && !m_info->isPresent(fipFNumber))) {
        // AP_DESC wins in either order: it overwrites an f-number already set, while APERTURE only
        // fills one that is missing, which also lets an EXIF value stand against APERTURE.
        if (const std::optional<double> number = leadingDecimal(value))
            m_info->setFNumber(static_cast<float>(*number));
    } else if (name == "EXPTIME") {
        const std::optional<std::int64_t> count = leadingInteger(value);
        if (!count || *count < 0)
            return;
        std::uint64_t numerator = static_cast<std::uint64_t>(*count);
        std::uint64_t denominator = 1000;
        // Reduces the fraction over 1000: 8/1000 goes through 4/500 and 2/250 to 1/125, and
        // 1500/1000 ends as 3/2. 1000 has only the prime factors 2 and 5, so the loop's limits cut
        // off no common factor. A count of 0 skips the loop and stays 0/1000.
        for (std::uint64_t j = 2; j <= numerator && j <= denominator && j < 500; ++j)
            while (numerator != 0 && denominator != 0 && numerator % j == 0 && denominator % j == 0) {
                numerator /= j;
                denominator /= j;
            }
        m_info->setExposureTime(numerator, denominator);
    } else if (name == "ISO") {
        const std::optional<std::int64_t> iso = leadingInteger(value);
        if (iso && *iso >= 0 && *iso <= std::numeric_limits<std::uint32_t>::max())
            m_info->setISOSpeedRatings(static_cast<std::uint32_t>(*iso));
    } else if (name == "SH_DESC") {
        const std::size_t slash = value.find('/');
        // "1/125" splits into 1 and 125. A text without a slash leaves the exposure alone, and so
        // does a zero denominator. EXPTIME writes the same field, so the one later in the list
        // stands.
        if (slash == std::string::npos)
            return;
        const std::optional<std::int64_t> numerator = leadingInteger(std::string_view(value).substr(0, slash));
        const std::optional<std::int64_t> denominator = leadingInteger(std::string_view(value).substr(slash + 1));
        if (numerator && denominator && *numerator >= 0 && *denominator > 0)
            m_info->setExposureTime(static_cast<std::uint64_t>(*numerator), static_cast<std::uint64_t>(*denominator));
    } else if (name == "TIME") {
        const std::optional<std::int64_t> seconds = leadingInteger(value);
        // Times before 1970 or past the year 9999 are no camera's clock.
        if (!seconds || *seconds < 0 || *seconds > 253402300799)
            return;
        // Seconds become microseconds; the limits above keep the product within 64 bits and the
        // year within four digits.
        const Utils::BrokenDownTime time = Utils::toUTCBrokenDownTime(static_cast<Utils::Time>(*seconds) * 1000000);
        char text[32];
        std::snprintf(text, sizeof text, "%04i:%02i:%02i %02i:%02i:%02i", time.year, time.month + 1, time.day,
                      time.hour, time.minute, time.second);
        m_info->setTimeStamp(text);
    }
}

} // namespace FileInf
