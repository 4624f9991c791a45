/*
 * Reads a file built as one heap: data first, then a directory of 10-byte entries, with the
 * directory's offset in the last four bytes. analyze checks that outermost directory and sets the
 * type, then readHeap and readEntry call each other down through the nested heaps, and readEntry
 * sends the known tags to the small readers that fill the record. Offsets inside a heap count from
 * its own start, so that start is passed along. The depth and the entry budget are members shared
 * by the whole recursion, and analyze sets both before the walk.
 */
#include "recognition/src/FileTypeCanonCRW.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/FieldBytes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace FileInf {

namespace {

constexpr std::uint64_t kHeapStart = 26;
constexpr std::uint32_t kEntrySize = 10;
// Camera texts are a few dozen bytes; a longer size field is not read beyond this.
constexpr std::uint32_t kMaxTextBytes = 1024;
constexpr std::uint32_t kShotInfoSize = 68;
constexpr std::uint32_t kSensorInfoSize = 26;

constexpr std::uint16_t kKindMask = 0x3800;
constexpr std::uint16_t kHeapKind1 = 0x2800;
constexpr std::uint16_t kHeapKind2 = 0x3000;

enum CRWTag : std::uint16_t {
    kCameraTag = 0x080A,
    kFileNameTag = 0x0816,
    kShotInfoTag = 0x102A,
    kSensorInfoTag = 0x1031,
    kCaptureTimeTag = 0x180E,
    kCaptureTimeInEntryTag = 0x580E,
};

std::uint16_t value16(const std::uint8_t* block, int index)
{
    return Utils::readLittleEndian16(block + 2 * index);
}

// Some 16-bit fields are powers of two in 1/32 or 1/64 steps; large ones overflow any
// integer or float, and such a value is left out rather than converted.
bool fitsUnsigned32(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 4294967295.0;
}

// The exposure as 1/m·t with t kept to at most three significant digits. The two shot
// fields round differently on the way down: the main one to nearest, the fallback down.
void setExposure(FileInfo& info, std::uint16_t stored, bool roundToNearest)
{
    const double rounded = std::floor(Utils::powerOfTwo(stored / 32.0) + 0.5);
    if (!fitsUnsigned32(rounded) || rounded < 1.0)
        return;
    std::uint64_t t = static_cast<std::uint64_t>(rounded);
    std::uint64_t m = 1;
    // Digits are dropped until t is 100 or less, and m puts the zeros back. A stored 224 gives 2^7
    // = 128: rounding to nearest makes it 13 and 1/130, rounding down makes it 12 and 1/120.
    while (t > 100) {
        t = roundToNearest ? (t + 5) / 10 : t / 10;
        m *= 10;
    }
    info.setExposureTime(1, m * t);
}

} // namespace

std::unique_ptr<FileTypeHandler> FileTypeCanonCRW::create(Utils::DataView& source, std::uint64_t fileSize,
                                                          FileInfo* info)
{
    return std::make_unique<FileTypeCanonCRW>(source, fileSize, info);
}

bool FileTypeCanonCRW::analyze()
{
    const std::uint64_t size = m_fileSize;
    if (size < kHeapStart + 4)
        return false;
    const std::uint64_t directory = Utils::readLittleEndian32(requireBytes(size - 4, 4));
    if (directory >= size - 4)
        return false;
    const std::uint64_t count = Utils::readLittleEndian16(requireBytes(kHeapStart + directory, 2));
    // A rough test that this many entries could fit in the file at all. readHeap reads the same
    // directory again with tighter limits; if it turns the heap down, the file is still reported
    // as CRW, only without camera data.
    if (kEntrySize * count + 6 > size)
        return false;
    m_info->setFileType(ftCRW);
    m_info->setByteOrder(boLSB);
    m_depth = 0;
    m_entriesLeft = kHeapEntryBudget;
    readHeap(kHeapStart, size - kHeapStart);
    return true;
}

void FileTypeCanonCRW::readHeap(std::uint64_t begin, std::uint64_t length)
{
    if (length < 4 || m_depth >= kMaxHeapDepth)
        return;
    const std::uint64_t directory = Utils::readLittleEndian32(requireBytes(begin + length - 4, 4));
    if (directory >= length - 4)
        return;
    // Count, entries and closing offset take 2 + 10 * count + 4 bytes. With begin 26, length 1000
    // and a directory at 900, 12 entries just pass (900 + 120 + 6 = 1026) and 13 do not.
    const std::uint32_t count = Utils::readLittleEndian16(requireBytes(begin + directory, 2));
    // The directory may reach past the heap by up to begin bytes, as cameras' files do.
    if (count == 0 || directory + std::uint64_t{kEntrySize} * count + 6 > begin + length)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (m_entriesLeft == 0)
            return;
        --m_entriesLeft;
        const std::uint8_t* entry = requireBytes(begin + directory + 2 + std::uint64_t{kEntrySize} * i, kEntrySize);
        std::uint8_t copy[kEntrySize];
        std::copy(entry, entry + kEntrySize, copy); // the nested walk reuses the view's buffer
        readEntry(begin, copy);
    }
}

void FileTypeCanonCRW::readEntry(std::uint64_t begin, const std::uint8_t* entry)
{
    const std::uint16_t tag = Utils::readLittleEndian16(entry);
    const std::uint32_t size = Utils::readLittleEndian32(entry + 2);
    const std::uint64_t data = begin + Utils::readLittleEndian32(entry + 6);
    const std::uint16_t kind = tag & kKindMask;
    // Heap entries are told by their kind bits, not by the whole tag: 0x2807 masks to 0x2800. No
    // tag in the switch has either heap kind (0x580E masks to 0x1800), so a heap goes on to the
    // default case.
    if (kind == kHeapKind1 || kind == kHeapKind2) {
        ++m_depth;
        readHeap(data, size);
        --m_depth;
    }
    switch (tag) {
    case kCameraTag: readCameraText(data, size); break;
    case kFileNameTag: {
        const std::string name(upToFirstZero(readFieldBytes(*this, data, size, m_fileSize, kMaxTextBytes)));
        if (!name.empty())
            m_info->setOriginalFileName(name);
        break;
    }
    case kShotInfoTag: readShotInfo(data); break;
    case kSensorInfoTag: readSensorInfo(data); break;
    case kCaptureTimeTag: setCaptureTime(Utils::readLittleEndian32(requireBytes(data, 4))); break;
    // Here the entry's size field is itself the time in seconds, and nothing is read at data.
    case kCaptureTimeInEntryTag: setCaptureTime(size); break;
    default: break;
    }
}

void FileTypeCanonCRW::readCameraText(std::uint64_t offset, std::uint32_t size)
{
    // Brand, a zero byte, model, a zero byte. The text is read only as far as the file
    // holds it, whatever its size field says.
    const std::string text = readFieldBytes(*this, offset, size, m_fileSize, kMaxTextBytes);
    const std::size_t zero = text.find('\0');
    const std::string brand = text.substr(0, zero);
    const std::string model =
        zero == std::string::npos ? std::string() : std::string(upToFirstZero(std::string_view(text).substr(zero + 1)));
    if (!brand.empty())
        m_info->setDeviceBrand(brand);
    if (!model.empty())
        m_info->setDeviceModel(model);
}

void FileTypeCanonCRW::readShotInfo(std::uint64_t offset)
{
    const std::uint8_t* block = requireBytes(offset, kShotInfoSize);
    const std::uint16_t iso = value16(block, 2);
    const std::uint16_t aperture = value16(block, 4);
    const std::uint16_t exposure = value16(block, 5);
    const std::uint16_t fallbackAperture = value16(block, 21);
    const std::uint16_t fallbackExposure = value16(block, 22);

    if (iso != 0) {
        // 160 / 32 - 4 = 1, so a stored 160 gives 50 * 2 = ISO 100.
        const double speed = std::floor(50.0 * Utils::powerOfTwo(iso / 32.0 - 4.0) + 0.5);
        if (fitsUnsigned32(speed))
            m_info->setISOSpeedRatings(static_cast<std::uint32_t>(speed));
    }
    const std::uint16_t apertureValue = aperture != 0 ? aperture : fallbackAperture;
    if (apertureValue != 0) {
        // A stored 192 gives 2^3 = f/8. Near 65535 the power, just under 2^1024, still fits a
        // double but not a float, hence the FLT_MAX test before the cast.
        const double fNumber = Utils::powerOfTwo(apertureValue / 64.0);
        if (std::isfinite(fNumber) && fNumber <= FLT_MAX)
            m_info->setFNumber(static_cast<float>(fNumber));
    }
    if (exposure != 0)
        setExposure(*m_info, exposure, true);
    else if (fallbackExposure != 0)
        setExposure(*m_info, fallbackExposure, false);
}

void FileTypeCanonCRW::readSensorInfo(std::uint64_t offset)
{
    const std::uint8_t* block = requireBytes(offset, kSensorInfoSize);
    const std::uint16_t sensorWidth = value16(block, 1);
    const std::uint16_t sensorHeight = value16(block, 2);
    const std::uint16_t left = value16(block, 5);
    const std::uint16_t top = value16(block, 6);
    const std::uint16_t right = value16(block, 7);
    const std::uint16_t bottom = value16(block, 8);
    // Borders are inclusive: 96 to 3167 is 3072 pixels. Borders that are swapped, equal or outside
    // the sensor leave the width unset, independent of the height.
    if (left < right && right < sensorWidth)
        m_info->setWidth(std::uint32_t{right} - left + 1);
    if (top < bottom && bottom < sensorHeight)
        m_info->setHeight(std::uint32_t{bottom} - top + 1);
}

void FileTypeCanonCRW::setCaptureTime(std::uint32_t seconds)
{
    // The conversion to Utils::Time comes before the multiplication, as 32 bits would overflow
    // from 4295 seconds on. 32-bit seconds end in 2106, so the year always has four digits.
    const Utils::BrokenDownTime time = Utils::toUTCBrokenDownTime(Utils::Time{seconds} * 1000000);
    char text[32];
    std::snprintf(text, sizeof text, "%04i:%02i:%02i %02i:%02i:%02i", time.year, time.month + 1, time.day, time.hour,
                  time.minute, time.second);
    m_info->setTimeStamp(text);
}

} // namespace FileInf
