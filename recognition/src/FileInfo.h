#pragma once

#include "recognition/src/FileTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace FileInf {

// The properties of a file-information record. The numbers are stable: readers list a
// record by running through 0..41.
enum FileInfoProperty : std::uint32_t {
    fipFileType = 0,
    fipCategory,
    fipFileSize,
    fipMisc1,
    fipMisc2,
    fipEstimatedFileSize,
    fipEncrypted,
    fipByteOrder,
    fipDeviceBrand,
    fipDeviceModel,
    fipDeviceName,
    fipOriginalFileName,
    fipTimeStamp,
    fipAuthor,
    fipTitle,
    fipCopyright,
    fipDescription,
    fipArtist,
    fipAlbum,
    fipGenre,
    fipTrackNumber,
    fipWidth,
    fipHeight,
    fipResolution,
    fipBitsPerPixel,
    fipHorizontalPixelsPerMeter,
    fipVerticalPixelsPerMeter,
    fipISOSpeedRatings,
    fipExposureTime,
    fipFNumber,
    fipDuration,
    fipBitRate,
    fipVideoChannels,
    fipVideoBitRate,
    fipVideoFramesPerSecond,
    fipAudioChannels,
    fipAudioBitRate,
    fipAudioFrequency,
    fipCompressedSize,
    fipUncompressedSize,
    fipFileCount,
    fipDirectoryCount,
    // No such property: the answer of findFileInfoProperty for an unknown name.
    fipNoProperty = 42,
};

inline constexpr std::uint32_t kFileInfoPropertyCount = 42;

enum EByteOrder : std::uint32_t {
    boNone = 0,
    boLSB = 1, // least significant byte first
    boMSB = 2, // most significant byte first
};

struct Fraction {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
};

// What one file says about itself: its type, its size and up to 42 named properties.
// Each property has a presence bit and a value counts only while its bit is set, so a
// reset hides old values without clearing them. Plain data: filled by one thread (the
// identifier's handlers), then handed over and only read.
//
// Texts are kept as the file gave them (normally UTF-8, but possibly any bytes);
// formatPropertyForDisplay gives a form that is always valid UTF-8.
class FileInfo {
public:
    // All texts empty, only FileType (0, "Unknown") and Category present, numbers 0.
    FileInfo();

    // Only FileType (0) and Category present again; the other values stay stored.
    void reset();

    bool isPresent(std::uint32_t property) const;
    void setPresent(std::uint32_t property);

    void setFileType(FileTypeId id);
    void setFileSize(std::uint64_t size);
    void setMisc1(const std::string& text);
    void setMisc2(const std::string& text);
    void setEstimatedFileSize(std::uint64_t size);
    void setEncrypted(bool value);
    void setByteOrder(std::uint32_t order);
    // Both also mark DeviceName.
    void setDeviceBrand(const std::string& text);
    void setDeviceModel(const std::string& text);
    void setOriginalFileName(const std::string& text);
    void setTimeStamp(const std::string& text);
    void setAuthor(const std::string& text);
    void setTitle(const std::string& text);
    void setCopyright(const std::string& text);
    void setDescription(const std::string& text);
    void setArtist(const std::string& text);
    void setAlbum(const std::string& text);
    void setGenre(const std::string& text);
    void setTrackNumber(std::int32_t value);
    // Each also marks Resolution once the other one is present.
    void setWidth(std::uint32_t value);
    void setHeight(std::uint32_t value);
    void setBitsPerPixel(std::uint32_t value);
    void setHorizontalPixelsPerMeter(std::uint32_t value);
    void setVerticalPixelsPerMeter(std::uint32_t value);
    void setISOSpeedRatings(std::uint32_t value);
    void setExposureTime(std::uint64_t numerator, std::uint64_t denominator);
    void setFNumber(float value);
    void setDuration(float value);
    void setBitRate(std::uint32_t value);
    void setVideoChannels(std::uint32_t value);
    void setVideoBitRate(std::uint32_t value);
    void setVideoFramesPerSecond(float value);
    void setAudioChannels(std::uint32_t value);
    void setAudioBitRate(std::uint32_t value);
    void setAudioFrequency(std::uint32_t value);
    void setCompressedSize(std::uint64_t value);
    void setUncompressedSize(std::uint64_t value);
    void setFileCount(std::uint32_t value);
    void setDirectoryCount(std::uint32_t value);

    // The text of one property when its bit is set, else "". Numbers are written
    // independently of the locale. Texts come back exactly as stored.
    std::string formatProperty(std::uint32_t property) const;
    // formatProperty made safe to show: always valid UTF-8 (see toDisplayableText).
    std::string formatPropertyForDisplay(std::uint32_t property) const;

    // The brand and model as one name, without repeating a brand the model already names.
    std::string getDeviceName() const;
    // Width "x" height, e.g. "640x480".
    std::string getResolution() const;

    std::array<std::uint8_t, 6> presence{};
    FileTypeId fileType = ftUnknown;
    std::uint64_t fileSize = 0;
    std::string misc1;
    std::string misc2;
    std::uint64_t estimatedFileSize = 0;
    bool encrypted = false;
    std::uint32_t byteOrder = boNone;
    std::string deviceBrand;
    std::string deviceModel;
    std::string originalFileName;
    std::string timeStamp;
    std::string author;
    std::string title;
    std::string copyright;
    std::string description;
    std::string artist;
    std::string album;
    std::string genre;
    std::int32_t trackNumber = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t horizontalPixelsPerMeter = 0;
    std::uint32_t verticalPixelsPerMeter = 0;
    std::uint32_t isoSpeedRatings = 0;
    Fraction exposureTime;
    float fNumber = 0.0f;
    float duration = 0.0f;
    std::uint32_t bitRate = 0;
    std::uint32_t videoChannels = 0;
    std::uint32_t videoBitRate = 0;
    float videoFramesPerSecond = 0.0f;
    std::uint32_t audioChannels = 0;
    std::uint32_t audioBitRate = 0;
    std::uint32_t audioFrequency = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t fileCount = 0;
    std::uint32_t directoryCount = 0;
};

// The name of 0..41 ("FileType", "Width", ...), "<unknown>" for any other value.
const char* getFileInfoPropertyName(std::uint32_t property);

// The property whose name equals the text exactly (case-sensitive); fipNoProperty if none.
FileInfoProperty findFileInfoProperty(const std::string& name);

// Text read from a file made fit for display: always valid UTF-8. Every ill-formed piece
// (one per maximal ill-formed subpart, as the Unicode standard recommends) and every
// control character (U+0000..U+001F, U+007F) becomes U+FFFD; everything else is unchanged.
std::string toDisplayableText(std::string_view text);

} // namespace FileInf
