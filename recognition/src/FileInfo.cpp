/*
 * Keeps the values of a record together with their presence bits and turns them into text. A
 * setter stores its value and then marks its bit; formatProperty looks at the bit first and only
 * then picks the field and its number format. Category, DeviceName and Resolution have no field of
 * their own: they are worked out from other fields when asked for, so the setters of those fields
 * mark their bits too. The display form runs the same text through toDisplayableText. The name
 * table serves the lookups in both directions.
 */
#include "recognition/src/FileInfo.h"

#include "core/src/TextUtils.h"

#include <charconv>
#include <system_error>

namespace FileInf {

namespace {

// Indexed by property number, so the order must match FileInfoProperty exactly. The array size is
// fixed: an entry too many does not compile, but one too few leaves a null pointer at the end,
// which findFileInfoProperty would then compare with a string.
constexpr std::array<const char*, kFileInfoPropertyCount> kPropertyNames = {
    "FileType",
    "Category",
    "FileSize",
    "Misc1",
    "Misc2",
    "EstimatedFileSize",
    "Encrypted",
    "ByteOrder",
    "DeviceBrand",
    "DeviceModel",
    "DeviceName",
    "OriginalFileName",
    "TimeStamp",
    "Author",
    "Title",
    "Copyright",
    "Description",
    "Artist",
    "Album",
    "Genre",
    "TrackNumber",
    "Width",
    "Height",
    "Resolution",
    "BitsPerPixel",
    "HorizontalPixelsPerMeter",
    "VerticalPixelsPerMeter",
    "ISOSpeedRatings",
    "ExposureTime",
    "FNumber",
    "Duration",
    "BitRate",
    "VideoChannels",
    "VideoBitRate",
    "VideoFramesPerSecond",
    "AudioChannels",
    "AudioBitRate",
    "AudioFrequency",
    "CompressedSize",
    "UncompressedSize",
    "FileCount",
    "DirectoryCount",
};

// Integers in plain decimal digits, whatever the locale.
template <class T>
std::string decimal(T value)
{
    // The longest 64-bit values, such as 18446744073709551615, take 20 characters, so the
    // conversion cannot run out of room and its error code is not checked.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero; the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

// The printf form "%1.<precision>f" of the value widened to double, with a decimal point
// whatever the locale.
std::string fixed(float value, int precision)
{
    char buffer[400]; // room for the largest double in fixed notation
    // The precision fixes the number of decimals, zeros included: 30 with precision 2 gives
    // "30.00", and 2.5 with precision 1 gives "2.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, precision);
    // After an error the buffer content is unspecified, so none of it may be used.
    if (result.ec != std::errc())
        return std::string();
    return std::string(buffer, result.ptr);
}

const char* byteOrderName(std::uint32_t order)
{
    // setByteOrder stores any number unchecked, so values outside the enum do reach this switch: 0
    // gives "Unknown", while 3 gives "Undefined".
    switch (order) {
    case boNone:
        return "Unknown";
    case boLSB:
        return "LSB";
    case boMSB:
        return "MSB";
    default:
        return "Undefined";
    }
}

} // namespace

FileInfo::FileInfo()
{
    reset();
}

void FileInfo::reset()
{
    // Clearing the bits is enough to hide the other values. fileType must be set back by hand,
    // because its bit is set again at once and the old type would otherwise still show.
    presence.fill(0);
    fileType = ftUnknown;
    setPresent(fipFileType);
    setPresent(fipCategory);
}

bool FileInfo::isPresent(std::uint32_t property) const
{
    // The array has room for 48 bits, so numbers from 48 up would read past its end; 42 to 47 are
    // refused as well because they name no property.
    if (property >= kFileInfoPropertyCount)
        return false;
    // Eight properties share a byte, lowest bit first: Width is 21, so it is bit 5 of byte 2.
    return (presence[property / 8] >> (property % 8)) & 1u;
}

void FileInfo::setPresent(std::uint32_t property)
{
    if (property >= kFileInfoPropertyCount)
        return;
    // Marks the bit only. A caller that uses this without a setter makes whatever value is stored
    // visible, including one left from before a reset.
    presence[property / 8] = static_cast<std::uint8_t>(presence[property / 8] | (1u << (property % 8)));
}

void FileInfo::setFileType(FileTypeId id)
{
    fileType = id;
    setPresent(fipFileType);
    // Category is derived from the type and has no setter, so the two bits go together.
    setPresent(fipCategory);
}

void FileInfo::setFileSize(std::uint64_t size) { fileSize = size; setPresent(fipFileSize); }
void FileInfo::setMisc1(const std::string& text) { misc1 = text; setPresent(fipMisc1); }
void FileInfo::setMisc2(const std::string& text) { misc2 = text; setPresent(fipMisc2); }
void FileInfo::setEstimatedFileSize(std::uint64_t size) { estimatedFileSize = size; setPresent(fipEstimatedFileSize); }
void FileInfo::setEncrypted(bool value) { encrypted = value; setPresent(fipEncrypted); }
void FileInfo::setByteOrder(std::uint32_t order) { byteOrder = order; setPresent(fipByteOrder); }

void FileInfo::setDeviceBrand(const std::string& text)
{
    deviceBrand = text;
    setPresent(fipDeviceBrand);
    // getDeviceName can build a name from the brand or the model alone, so either setter is enough
    // to make DeviceName present.
    setPresent(fipDeviceName);
}

void FileInfo::setDeviceModel(const std::string& text)
{
    deviceModel = text;
    setPresent(fipDeviceModel);
    setPresent(fipDeviceName);
}

void FileInfo::setOriginalFileName(const std::string& text) { originalFileName = text; setPresent(fipOriginalFileName); }
void FileInfo::setTimeStamp(const std::string& text) { timeStamp = text; setPresent(fipTimeStamp); }
void FileInfo::setAuthor(const std::string& text) { author = text; setPresent(fipAuthor); }
void FileInfo::setTitle(const std::string& text) { title = text; setPresent(fipTitle); }
void FileInfo::setCopyright(const std::string& text) { copyright = text; setPresent(fipCopyright); }
void FileInfo::setDescription(const std::string& text) { description = text; setPresent(fipDescription); }
void FileInfo::setArtist(const std::string& text) { artist = text; setPresent(fipArtist); }
void FileInfo::setAlbum(const std::string& text) { album = text; setPresent(fipAlbum); }
void FileInfo::setGenre(const std::string& text) { genre = text; setPresent(fipGenre); }
void FileInfo::setTrackNumber(std::int32_t value) { trackNumber = value; setPresent(fipTrackNumber); }

void FileInfo::setWidth(std::uint32_t value)
{
    width = value;
    setPresent(fipWidth);
    // Whichever of width and height comes second marks Resolution, so the order of the two calls
    // does not matter. The test is on the bit, not the value: a height left from before a reset
    // does not count.
    if (isPresent(fipHeight))
        setPresent(fipResolution);
}

void FileInfo::setHeight(std::uint32_t value)
{
    height = value;
    setPresent(fipHeight);
    if (isPresent(fipWidth))
        setPresent(fipResolution);
}

void FileInfo::setBitsPerPixel(std::uint32_t value) { bitsPerPixel = value; setPresent(fipBitsPerPixel); }
void FileInfo::setHorizontalPixelsPerMeter(std::uint32_t value) { horizontalPixelsPerMeter = value; setPresent(fipHorizontalPixelsPerMeter); }
void FileInfo::setVerticalPixelsPerMeter(std::uint32_t value) { verticalPixelsPerMeter = value; setPresent(fipVerticalPixelsPerMeter); }
void FileInfo::setISOSpeedRatings(std::uint32_t value) { isoSpeedRatings = value; setPresent(fipISOSpeedRatings); }

void FileInfo::setExposureTime(std::uint64_t numerator, std::uint64_t denominator)
{
    // The fraction is kept as given, neither reduced nor divided: 10 and 600 are later shown as
    // "10/600", and a zero denominator is simply printed.
    exposureTime.numerator = numerator;
    exposureTime.denominator = denominator;
    setPresent(fipExposureTime);
}

void FileInfo::setFNumber(float value) { fNumber = value; setPresent(fipFNumber); }
void FileInfo::setDuration(float value) { duration = value; setPresent(fipDuration); }
void FileInfo::setBitRate(std::uint32_t value) { bitRate = value; setPresent(fipBitRate); }
void FileInfo::setVideoChannels(std::uint32_t value) { videoChannels = value; setPresent(fipVideoChannels); }
void FileInfo::setVideoBitRate(std::uint32_t value) { videoBitRate = value; setPresent(fipVideoBitRate); }
void FileInfo::setVideoFramesPerSecond(float value) { videoFramesPerSecond = value; setPresent(fipVideoFramesPerSecond); }
void FileInfo::setAudioChannels(std::uint32_t value) { audioChannels = value; setPresent(fipAudioChannels); }
void FileInfo::setAudioBitRate(std::uint32_t value) { audioBitRate = value; setPresent(fipAudioBitRate); }
void FileInfo::setAudioFrequency(std::uint32_t value) { audioFrequency = value; setPresent(fipAudioFrequency); }
void FileInfo::setCompressedSize(std::uint64_t value) { compressedSize = value; setPresent(fipCompressedSize); }
void FileInfo::setUncompressedSize(std::uint64_t value) { uncompressedSize = value; setPresent(fipUncompressedSize); }
void FileInfo::setFileCount(std::uint32_t value) { fileCount = value; setPresent(fipFileCount); }
void FileInfo::setDirectoryCount(std::uint32_t value) { directoryCount = value; setPresent(fipDirectoryCount); }

std::string FileInfo::formatProperty(std::uint32_t property) const
{
    // This also turns away numbers of 42 and above, for which isPresent answers false.
    if (!isPresent(property))
        return std::string();
    switch (property) {
    case fipFileType: return getFileTypeName(fileType);
    // Worked out from the whole record on each call, so it follows a later change of the type.
    case fipCategory: return getFileCategoryName(getFileTypeCategory(*this));
    case fipFileSize: return decimal(fileSize);
    case fipMisc1: return misc1;
    case fipMisc2: return misc2;
    case fipEstimatedFileSize: return decimal(estimatedFileSize);
    case fipEncrypted: return encrypted ? "true" : "false";
    case fipByteOrder: return byteOrderName(byteOrder);
    case fipDeviceBrand: return deviceBrand;
    case fipDeviceModel: return deviceModel;
    case fipDeviceName: return getDeviceName();
    case fipOriginalFileName: return originalFileName;
    case fipTimeStamp: return timeStamp;
    case fipAuthor: return author;
    case fipTitle: return title;
    case fipCopyright: return copyright;
    case fipDescription: return description;
    case fipArtist: return artist;
    case fipAlbum: return album;
    case fipGenre: return genre;
    case fipTrackNumber: return decimal(trackNumber);
    case fipWidth: return decimal(width);
    case fipHeight: return decimal(height);
    case fipResolution: return getResolution();
    case fipBitsPerPixel: return decimal(bitsPerPixel);
    case fipHorizontalPixelsPerMeter: return decimal(horizontalPixelsPerMeter);
    case fipVerticalPixelsPerMeter: return decimal(verticalPixelsPerMeter);
    case fipISOSpeedRatings: return decimal(isoSpeedRatings);
    case fipExposureTime: return decimal(exposureTime.numerator) + "/" + decimal(exposureTime.denominator);
    case fipFNumber: return fixed(fNumber, 1);
    case fipDuration: return fixed(duration, 1);
    case fipBitRate: return decimal(bitRate);
    case fipVideoChannels: return decimal(videoChannels);
    case fipVideoBitRate: return decimal(videoBitRate);
    // Two decimals here, against one for FNumber and Duration, so that a rate of 29.97 does not
    // turn into 30.0.
    case fipVideoFramesPerSecond: return fixed(videoFramesPerSecond, 2);
    case fipAudioChannels: return decimal(audioChannels);
    case fipAudioBitRate: return decimal(audioBitRate);
    case fipAudioFrequency: return decimal(audioFrequency);
    case fipCompressedSize: return decimal(compressedSize);
    case fipUncompressedSize: return decimal(uncompressedSize);
    case fipFileCount: return decimal(fileCount);
    case fipDirectoryCount: return decimal(directoryCount);
    default: return std::string();
    }
}

std::string FileInfo::formatPropertyForDisplay(std::uint32_t property) const
{
    // An absent property stays an empty string here too.
    return toDisplayableText(formatProperty(property));
}

std::string FileInfo::getDeviceName() const
{
    const bool hasBrand = isPresent(fipDeviceBrand);
    const bool hasModel = isPresent(fipDeviceModel);
    if (hasBrand && hasModel) {
        // Only the first word of the brand is looked for, ignoring case: brand "Acme Corp" with
        // model "ACME X1" gives "ACME X1". A brand without a space is used whole. An empty brand,
        // or one that starts with a space, gives an empty word, which is found in every model, so
        // the model is returned alone.
        const std::string firstWord = deviceBrand.substr(0, deviceBrand.find(' '));
        if (Utils::utf8ToLower(deviceModel).find(Utils::utf8ToLower(firstWord)) != std::string::npos)
            return deviceModel;
        // Brand "Acme" with model "X1" gives "Acme X1".
        return deviceBrand + " " + deviceModel;
    }
    if (hasBrand)
        return deviceBrand;
    if (hasModel)
        return deviceModel;
    return std::string();
}

std::string FileInfo::getResolution() const
{
    // Does not look at the presence bits: called directly on a new record it gives "0x0".
    // formatProperty gets here only when Resolution is marked.
    return decimal(width) + "x" + decimal(height);
}

const char* getFileInfoPropertyName(std::uint32_t property)
{
    if (property >= kFileInfoPropertyCount)
        return "<unknown>";
    return kPropertyNames[property];
}

FileInfoProperty findFileInfoProperty(const std::string& name)
{
    for (std::uint32_t id = 0; id < kFileInfoPropertyCount; ++id)
        if (name == kPropertyNames[id])
            return static_cast<FileInfoProperty>(id);
    // This value equals the property count, so passing it on is harmless: isPresent answers false
    // and the name lookup gives "<unknown>".
    return fipNoProperty;
}

std::string toDisplayableText(std::string_view text)
{
    // Ill-formed pieces become U+FFFD on the way through UTF-16.
    const std::string wellFormed =
        Utils::isValidUtf8(text) ? std::string(text) : Utils::wideToUtf8(Utils::utf8ToWide(text));
    std::string result;
    // A lower bound only, since each replaced control character grows from one byte to three.
    result.reserve(wellFormed.size());
    for (const char c : wellFormed) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative, pass
        // the test below 0x20 and break every multi-byte character.
        const auto byte = static_cast<unsigned char>(c);
        // Testing single bytes works because all bytes of a multi-byte UTF-8 character are 0x80 or
        // higher. Tabs and line breaks are replaced too.
        if (byte < 0x20 || byte == 0x7F)
            result += "\xEF\xBF\xBD";
        else
            result += c;
    }
    return result;
}

} // namespace FileInf
