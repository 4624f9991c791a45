// File-type handlers of raw and layered images with headers of their own: Kodak
// CommonInfo, Photoshop and Sinar CS1, Sinar IA, Phase One and Kodak DC2.
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeDC2.h"
#include "recognition/src/FileTypePhaseOneRawTIF.h"
#include "recognition/src/FileTypePhotoshop.h"
#include "recognition/src/FileTypeSinarIA.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds file headers of raw and layered image formats in memory and checks which type and
// properties recognition derives from them. Most input goes through identify, the full
// identification, so a test also sees whether the right handler wins; runHandler calls one handler
// directly where a refusal or exception matters. The builders put fields at fixed offsets, and
// tests grow or overwrite the buffer before it is read. The view is local here, so the returned
// info must stay usable after the view is gone.
std::unique_ptr<FileInfo> identify(const Bytes& bytes, std::uint32_t unitSize = 512)
{
    MemoryDataView view(bytes, unitSize);
    return identifyView(view, bytes.size());
}

// The handler fills the caller's info through the pointer, so it can be read after the handler is
// destroyed. A refusal comes back as false and an exception passes through, which lets tests tell
// the two apart.
template <class Handler>
bool runHandler(const Bytes& bytes, FileInfo& info)
{
    MemoryDataView view(bytes, 1);
    Handler handler(view, bytes.size(), &info);
    return handler.analyze();
}

// A 26-byte header is followed by three section lengths: at 26, at 30, and behind the resource
// bytes. The compression word comes last, so the buffer ends at 40 + resourceBytes, where image
// data begins, and callers append row counts at b.size().
Bytes photoshop(std::uint16_t channels, std::uint32_t rows, std::uint32_t columns, std::uint16_t depth,
                std::uint16_t compression, std::uint32_t resourceBytes = 0)
{
    Bytes b;
    putText(b, 0, "8BPS");
    putBE16(b, 4, 1);
    putBE16(b, 12, channels);
    putBE32(b, 14, rows);
    putBE32(b, 18, columns);
    putBE16(b, 22, depth);
    putBE16(b, 24, 3);
    putBE32(b, 26, 0);
    putBE32(b, 30, resourceBytes);
    b.resize(34 + resourceBytes, 0);
    putBE32(b, b.size(), 0);
    putBE16(b, b.size(), compression);
    return b;
}

} // namespace

TEST(KodakCommonInfoHandler, FixedFields)
{
    Bytes b(128, 0);
    putText(b, 0, "KodakCommonInfo");
    putLE16(b, 88, 3000);
    putLE16(b, 90, 2000);
    const auto info = identify(b);
    EXPECT_EQ(info->formatProperty(fipFileType), "KodakCommonInfoRAW");
    EXPECT_EQ(info->formatProperty(fipResolution), "3000x2000");
    EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "24");
    EXPECT_EQ(info->formatProperty(fipDeviceBrand), "Kodak");
    EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
    // The height lies in bytes 90 and 91, so this cut keeps the mark and the width but loses the
    // height.
    Bytes tooShort(b.begin(), b.begin() + 90);
    EXPECT_NE(identify(tooShort, 1)->formatProperty(fipFileType), "KodakCommonInfoRAW");
}

TEST(PhotoshopHandler, PSDOrCS1ByTheEndOfTheImageData)
{
    {
        // Raw data, 3 channels of 8 bits, 100 x 100, empty sections: ends at 30040.
        Bytes b = photoshop(3, 100, 100, 8, 0);
        ASSERT_EQ(b.size(), 26u + 12 + 2);
        b.resize(30040, 0);
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "PSD");
        EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "24");
        EXPECT_EQ(info->formatProperty(fipResolution), "100x100");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "MSB");
        EXPECT_FALSE(info->isPresent(fipDeviceBrand));
    }
    {
        // A computed end of 12582980 is a Sinar CS1 image; only the header is read for it.
        const std::uint32_t resources = 12582980 - 40 - 3 * 2048 * 2048;
        // Here resources is 28: 12582980 less 40 fixed bytes and 12582912 bytes of samples. The
        // buffer holds just 68 bytes, so CS1 must follow from the computed end and not from the
        // real file size.
        Bytes b = photoshop(3, 2048, 2048, 8, 0, resources);
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "CS1");
        EXPECT_EQ(info->formatProperty(fipDeviceBrand), "Sinar");
    }
    {
        // Run-length data whose row counts add up to an end of 33292868: CS1 as well.
        Bytes b = photoshop(3, 200, 10, 8, 1);
        const std::uint32_t counts = 3 * 200;
        std::uint32_t remaining = 33292868 - (static_cast<std::uint32_t>(b.size()) + 2 * counts);
        // Dividing what is left by the rows still to come makes the sum exact and keeps every
        // count within 16 bits. After 40 header bytes and 1200 bytes of counts, 33291628 remain:
        // the first 572 rows get 55486, the last 28 get 55487.
        for (std::uint32_t i = 0; i < counts; ++i) {
            const std::uint32_t share = remaining / (counts - i);
            putBE16(b, b.size(), static_cast<std::uint16_t>(share));
            remaining -= share;
        }
        EXPECT_EQ(identify(b)->formatProperty(fipFileType), "CS1");
        // Turns the last count from 55487 into 55486, which moves the computed end to 33292867.
        // One byte off is enough to lose the CS1 match.
        b[b.size() - 1] ^= 1;
        EXPECT_EQ(identify(b)->formatProperty(fipFileType), "PSD");
    }
}

TEST(PhotoshopHandler, RunLengthCountsAndHostileSections)
{
    {
        Bytes b = photoshop(1, 4, 4, 8, 1);
        // One count for each row of the single channel; the 12 bytes added below are their sum, 4
        // * 3, so the data ends exactly with the file at 60.
        for (int i = 0; i < 4; ++i)
            putBE16(b, b.size(), 3);
        b.resize(b.size() + 12, 0);
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "PSD");
        EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "8");
    }
    {
        // Row counts for 65535 channels of 2^32 - 1 rows are far past the file: refused at
        // once, without reading up to the end first.
        Bytes b = photoshop(0xFFFF, 0xFFFFFFFFu, 1, 8, 1);
        b.resize(b.size() + 64, 0);
        // The count table alone would take about 2^49 bytes against a buffer of 104. The time
        // limit catches a handler that starts summing counts before it checks that the table fits.
        const auto start = std::chrono::steady_clock::now();
        FileInfo info;
        EXPECT_THROW(runHandler<FileTypePhotoshop>(b, info), Utils::DataAccessError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    {
        // A layer section length past the end of the file.
        Bytes b = photoshop(3, 10, 10, 8, 0);
        // Without resource bytes the layer length lies at 34. In 32-bit arithmetic 38 + 0xFFFFFFF0
        // wraps to 22, an offset inside the file, so the sum has to be checked without wrapping.
        putBE32(b, 34, 0xFFFFFFF0u);
        FileInfo info;
        EXPECT_THROW(runHandler<FileTypePhotoshop>(b, info), Utils::DataAccessError);
        EXPECT_EQ(identify(b, 1)->fileType, 0u);
    }
    {
        // Raw dimensions whose product does not fit 64 bits.
        Bytes b = photoshop(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0);
        FileInfo info;
        // Channels, rows and columns alone multiply to about 80 bits. The overflow must neither
        // throw nor let a wrapped end pass for a CS1 size.
        ASSERT_TRUE(runHandler<FileTypePhotoshop>(b, info));
        EXPECT_EQ(info.formatProperty(fipFileType), "PSD");
    }
}

namespace {

// The directory follows the 12-byte header, 16 bytes per entry: offset, a fixed size of 96, name.
// The blocks themselves are not created, so an entry may point past the end until meta writes its
// block.
Bytes sinar(const std::vector<std::pair<std::string, std::uint32_t>>& entries)
{
    Bytes b;
    putText(b, 0, "PWAD");
    putLE32(b, 4, static_cast<std::uint32_t>(entries.size()));
    putLE32(b, 8, 12);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 12 + 16 * i;
        putLE32(b, at, entries[i].second);
        putLE32(b, at + 4, 96);
        putText(b, at + 8, entries[i].first);
    }
    return b;
}

void meta(Bytes& b, std::uint32_t at, const std::string& camera, std::uint16_t width, std::uint16_t height)
{
    // Taking the larger size keeps later blocks intact when blocks are not added in ascending
    // order.
    b.resize(std::max<std::size_t>(b.size(), at + 96), 0);
    putText(b, at + 20, camera);
    putLE16(b, at + 84, width);
    putLE16(b, at + 86, height);
}

} // namespace

TEST(SinarIAHandler, MetaBlockGivesSizeAndCamera)
{
    {
        Bytes b = sinar({{"THUM", 200}, {"META", 300}});
        meta(b, 300, "Sinar 54H", 5440, 4080);
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "IA");
        EXPECT_EQ(info->formatProperty(fipDeviceBrand), "Sinar");
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "54H");
        EXPECT_EQ(info->formatProperty(fipResolution), "5440x4080");
        EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "24");
    }
    {
        // A camera text without a space is all model; a later META block wins.
        Bytes b = sinar({{"META", 100}, {"META", 300}});
        meta(b, 100, "First Back", 10, 10);
        meta(b, 300, "eMotion", 4000, 3000);
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "eMotion");
        EXPECT_EQ(info->formatProperty(fipResolution), "4000x3000");
    }
    {
        // No META block: the type alone.
        const auto info = identify(sinar({{"THUM", 100}}));
        EXPECT_EQ(info->formatProperty(fipFileType), "IA");
        EXPECT_FALSE(info->isPresent(fipWidth));
    }
    Bytes tooMany = sinar({});
    // 65 entries need 12 + 16 * 65 = 1052 bytes and the buffer gets 2048, so the refusal must come
    // from the count and not from missing data.
    putLE32(tooMany, 4, 65);
    tooMany.resize(2048, 0);
    FileInfo info;
    EXPECT_FALSE(runHandler<FileTypeSinarIA>(tooMany, info));
}

namespace {

// The mark and all numbers follow the same byte order. The directory holds a count, a zero word
// and, from directory + 8, entries of four words: tag, type, size, and a value or the offset of a
// text. A directory offset below 12 would overwrite the header.
Bytes phaseOne(bool littleEndian, const std::vector<std::array<std::uint32_t, 4>>& entries, std::uint32_t directory = 64)
{
    Bytes b(directory, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) { littleEndian ? putLE32(b, at, v) : putBE32(b, at, v); };
    putText(b, 0, littleEndian ? "IIIICwaR" : "MMMMRaw ");
    put32(8, directory);
    put32(directory, static_cast<std::uint32_t>(entries.size()));
    put32(directory + 4, 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k)
            put32(directory + 8 + 16 * i + 4 * k, entries[i][k]);
    return b;
}

} // namespace

TEST(PhaseOneHandler, DirectoryEntriesAndFormatCodes)
{
    {
        Bytes b = phaseOne(true, {{0x010C, 1, 4, 4008}, {0x010D, 1, 4, 5344}, {0x0301, 2, 16, 600}, {0x0109, 1, 4, 2060}});
        putText(b, 600, "IQ180\0garbage");
        const auto info = identify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "PhaseOneRawTIF");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
        EXPECT_EQ(info->formatProperty(fipResolution), "4008x5344");
        EXPECT_EQ(info->formatProperty(fipDeviceBrand), "Phase One");
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "IQ180"); // kept although the code is 2060
    }
    {
        const auto info = identify(phaseOne(false, {{0x0109, 1, 4, 4128}}));
        EXPECT_EQ(info->formatProperty(fipByteOrder), "MSB");
        EXPECT_EQ(info->formatProperty(fipDeviceName), "Phase One H20");
    }
    {
        // An unlisted format code still leaves the file type valid; only the camera stays unset.
        const auto info = identify(phaseOne(true, {{0x0109, 1, 4, 9999}}));
        EXPECT_EQ(info->formatProperty(fipFileType), "PhaseOneRawTIF");
        EXPECT_FALSE(info->isPresent(fipDeviceBrand));
    }
    {
        // A model text whose size runs far past the file is read as far as the file goes.
        Bytes b = phaseOne(true, {{0x0301, 2, 0xFFFFFFFFu, 200}});
        putText(b, 200, "P45+");
        const auto info = identify(b, 1);
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "P45+");
    }
    FileInfo info;
    Bytes tooMany = phaseOne(true, {});
    // Overwrites the entry count, the first word of the directory at its default offset 64. The
    // handler must answer false here, not throw.
    putLE32(tooMany, 64, 513);
    EXPECT_FALSE(runHandler<FileTypePhaseOneRawTIF>(tooMany, info));
    Bytes wrongMark = phaseOne(true, {});
    wrongMark[5] = 'x';
    EXPECT_FALSE(runHandler<FileTypePhaseOneRawTIF>(wrongMark, info));
}

TEST(DC2Handler, CameraFollowsFromTheStatedLength)
{
    // The buffer is 64 bytes whatever length is stated, so camera, dimensions and estimated size
    // can come only from the number at offset 6.
    const auto dc2 = [](std::uint32_t length) {
        Bytes b(64, 0);
        const std::uint8_t start[] = {0x01, 0x20, 0x01, 0x00, 0x00, 0x00};
        std::copy(std::begin(start), std::end(start), b.begin());
        putLE32(b, 6, length);
        putLE16(b, 28, 0xFFFF);
        return b;
    };
    const auto dc20 = identify(dc2(124928));
    EXPECT_EQ(dc20->formatProperty(fipFileType), "DC2");
    EXPECT_EQ(dc20->formatProperty(fipDeviceName), "Kodak DC20");
    EXPECT_EQ(dc20->formatProperty(fipResolution), "501x242");
    EXPECT_EQ(dc20->formatProperty(fipBitsPerPixel), "8");
    EXPECT_EQ(dc20->estimatedFileSize, 124928u);
    EXPECT_EQ(identify(dc2(1652736))->formatProperty(fipDeviceModel), "DCS200");
    EXPECT_EQ(identify(dc2(62464))->formatProperty(fipResolution), "249x242");

    const auto other = identify(dc2(100000));
    EXPECT_EQ(other->formatProperty(fipFileType), "DC2");
    EXPECT_FALSE(other->isPresent(fipDeviceBrand));
    EXPECT_FALSE(other->isPresent(fipWidth));

    Bytes notMarked = dc2(124928);
    // Leaves 0x00FF in the word at 28 while the length still names a known camera, so half of the
    // mark must not be enough.
    notMarked[29] = 0;
    FileInfo info;
    EXPECT_FALSE(runHandler<FileTypeDC2>(notMarked, info));
}
