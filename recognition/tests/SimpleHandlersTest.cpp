/*
 * Builds small bitmap, PCX, PNG, GIF, MIDI, CHM and RTF files in memory and checks the type,
 * properties and measured length reported for them. Two paths lead to a result: simpleIdentify
 * sends the bytes through the whole identifier, while simpleRunHandler calls a single handler,
 * where a refusal shows as false or as a Utils::DataAccessError. Builder functions lay out headers
 * from their arguments, and some tests then patch single fields at fixed offsets to reach an edge
 * case. The unit size of the memory view decides whether a read just past the last byte finds zero
 * padding or fails. The closing test feeds random bytes behind known signatures.
 */
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeBitmap.h"
#include "recognition/src/FileTypeCHM.h"
#include "recognition/src/FileTypeMID.h"
#include "recognition/src/FileTypePCX.h"
#include "recognition/src/FileTypeRTF.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

std::unique_ptr<FileInfo> simpleIdentify(const std::vector<std::uint8_t>& bytes)
{
    MemoryDataView view(bytes);
    // The real length is passed separately because the view may extend further: 1,008 bytes in
    // 512-byte units give a view of 1,024.
    return identifyView(view, bytes.size());
}

std::unique_ptr<FileInfo> simpleIdentify(std::string_view text)
{
    // Copying by iterators keeps embedded NUL bytes, which the GIF test below relies on.
    return simpleIdentify(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Runs one handler directly, so a refusal is seen as such and not hidden behind the
// handlers tried after it.
template <class Handler>
bool simpleRunHandler(const std::vector<std::uint8_t>& bytes, FileInfo& info, std::uint32_t unitSize = 512)
{
    // With a unit size of 512 the rest of the last unit reads as zeros; with 1 the view ends
    // exactly at the last byte, so a truncated header becomes a failed read.
    MemoryDataView view(bytes, unitSize);
    Handler handler(view, bytes.size(), &info);
    // A DataAccessError is left to propagate, so that callers can tell it from a plain false.
    return handler.analyze();
}

// Lays out a 14-byte file header, an information header of the given size and 16 zero bytes of
// pixel data. Any header size other than 12 gets the 40-byte field layout, which lets tests pass
// sizes that no handler accepts.
std::vector<std::uint8_t> bitmap(std::uint32_t headerSize, std::int32_t width, std::int32_t height, std::uint16_t bpp)
{
    std::vector<std::uint8_t> b;
    putText(b, 0, "BM");
    putLE32(b, 2, 14 + headerSize + 16);
    putLE32(b, 10, 14 + headerSize);
    putLE32(b, 14, headerSize);
    // The 12-byte core header holds 16-bit dimensions and no resolution fields, which is why its
    // test case expects an empty pixels-per-metre value.
    if (headerSize == 12) {
        putLE16(b, 18, static_cast<std::uint16_t>(width));
        putLE16(b, 20, static_cast<std::uint16_t>(height));
        putLE16(b, 22, 1);
        putLE16(b, 24, bpp);
    } else {
        putLE32(b, 18, static_cast<std::uint32_t>(width));
        putLE32(b, 22, static_cast<std::uint32_t>(height));
        putLE16(b, 26, 1);
        putLE16(b, 28, bpp);
        // The two resolutions differ on purpose of the check: a handler that swapped horizontal
        // and vertical would report 3780 where 2835 is expected.
        putLE32(b, 38, 2835);
        putLE32(b, 42, 3780);
    }
    // Pads larger headers with zeros but can also shrink the buffer: for header size 0 the fields
    // above reach 46 bytes and are cut back to 14 + 0 + 16 = 30.
    b.resize(14 + headerSize + 16, 0);
    return b;
}

// Produces a 128-byte header and 32 bytes of data. The window corners are inclusive, so a width is
// xMax - xMin + 1: 0 to 639 gives 640.
std::vector<std::uint8_t> pcx(std::uint8_t bitsPerPlane, std::uint8_t planes, std::uint16_t xMin, std::uint16_t yMin,
                              std::uint16_t xMax, std::uint16_t yMax)
{
    std::vector<std::uint8_t> b(128 + 32, 0);
    b[0] = 0x0A;
    b[1] = 5;
    b[2] = 1;
    b[3] = bitsPerPlane;
    putLE16(b, 4, xMin);
    putLE16(b, 6, yMin);
    putLE16(b, 8, xMax);
    putLE16(b, 10, yMax);
    // Depth is spread over two bytes, bits per plane at 3 and planes at 65; the expected bits per
    // pixel is their product, for example 8 * 3 = 24.
    b[65] = planes;
    return b;
}

// Writes a 14-byte header chunk, then each listed chunk as 8 bytes of type and length plus a
// zeroed body. The announced track count is independent of the list, so a test can promise more
// tracks than it supplies.
std::vector<std::uint8_t> midi(std::uint16_t trackCount, const std::vector<std::pair<std::string, std::uint32_t>>& chunks)
{
    std::vector<std::uint8_t> b;
    putText(b, 0, "MThd");
    putBE32(b, 4, 6);
    putBE16(b, 8, 1);
    putBE16(b, 10, trackCount);
    putBE16(b, 12, 96);
    for (const auto& [type, length] : chunks) {
        const std::size_t at = b.size();
        putText(b, at, type);
        putBE32(b, at + 4, length);
        b.resize(b.size() + length, 0);
    }
    return b;
}

} // namespace

TEST(BitmapHandler, HeadersAndTheirFields)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* type;
        const char* resolution;
        const char* bpp;
        const char* hppm;
    };
    std::vector<std::uint8_t> raw = bitmap(40, 8, 8, 8);
    // Turns the signature into "BR", which must be reported as BMPRaw while the header fields read
    // the same as for "BM".
    raw[1] = 'R';
    const Case cases[] = {
        {"core header", bitmap(12, 300, 200, 24), "BMP", "300x200", "24", ""},
        {"information header", bitmap(40, 640, 480, 8), "BMP", "640x480", "8", "2835"},
        {"top-down", bitmap(40, 640, -480, 32), "BMP", "640x480", "32", "2835"},
        {"most negative height", bitmap(40, 1, std::numeric_limits<std::int32_t>::min(), 1), "BMP", "1x2147483648",
         "1", "2835"},
        {"version 4 header", bitmap(108, 17, 3, 16), "BMP", "17x3", "16", "2835"},
        {"version 5 header", bitmap(124, 17, 3, 24), "BMP", "17x3", "24", "2835"},
        {"bitmap data", raw, "BMPRaw", "8x8", "8", "2835"},
    };
    // A negative height marks a top-down bitmap and is reported as its magnitude. For the lowest
    // 32-bit value that is 2147483648, which a signed 32-bit integer cannot hold.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = simpleIdentify(c.bytes);
        EXPECT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->formatProperty(fipCategory), "Image");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
        EXPECT_EQ(info->formatProperty(fipResolution), c.resolution);
        EXPECT_EQ(info->formatProperty(fipBitsPerPixel), c.bpp);
        EXPECT_EQ(info->formatProperty(fipHorizontalPixelsPerMeter), c.hppm);
        // The file header does carry a length at offset 2, yet no estimated size is expected from
        // it.
        EXPECT_FALSE(info->isPresent(fipEstimatedFileSize));
    }
    const auto info = simpleIdentify(bitmap(40, 640, 480, 8));
    EXPECT_EQ(info->formatProperty(fipVerticalPixelsPerMeter), "3780");
}

TEST(BitmapHandler, Refusals)
{
    std::vector<std::uint8_t> reserved = bitmap(40, 4, 4, 8);
    // Bytes 6 to 9 are the reserved words of the file header; a single set bit there is enough for
    // a refusal.
    reserved[8] = 1;
    std::vector<std::uint8_t> truncated = bitmap(40, 4, 4, 8);
    // Cuts into the information header, which runs from byte 14 to byte 53.
    truncated.resize(40);
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"reserved word set", reserved},
        {"unknown header size 64", bitmap(64, 4, 4, 8)},
        {"header size 0", bitmap(0, 4, 4, 8)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        FileInfo info;
        EXPECT_FALSE(simpleRunHandler<FileTypeBitmap>(bytes, info));
        // The whole identifier must also end at type 0, so no other handler may claim the refused
        // file.
        EXPECT_EQ(simpleIdentify(bytes)->fileType, 0u);
    }
    // A header the file cannot give throws; the identifier takes it as a refusal.
    FileInfo info;
    // Unit size 1 matters here: in a 512-byte unit the missing header bytes would read as zeros
    // and nothing would throw.
    EXPECT_THROW(simpleRunHandler<FileTypeBitmap>(truncated, info, 1), Utils::DataAccessError);
}

TEST(PcxHandler, DepthAndWindow)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool accepted;
        const char* resolution;
        const char* bpp;
    };
    // Refusal depends on the pairing of bits and planes, not on the window: 8 bits with 3 or 4
    // planes passes, 8 with 2 does not. A maximum one below its minimum gives 4 - 5 + 1 = 0 and is
    // still accepted.
    const Case cases[] = {
        {pcx(8, 3, 0, 0, 639, 479), true, "640x480", "24"},
        {pcx(1, 1, 10, 20, 10, 20), true, "1x1", "1"},
        {pcx(8, 4, 0, 0, 99, 49), true, "100x50", "32"},
        {pcx(4, 1, 5, 5, 4, 4), true, "0x0", "4"},
        // A maximum below its minimum wraps around in 32 bits.
        {pcx(8, 1, 10, 0, 0, 0), true, "4294967287x1", "8"},
        {pcx(8, 2, 0, 0, 9, 9), false, "", ""},
        {pcx(16, 1, 0, 0, 9, 9), false, "", ""},
        {pcx(3, 1, 0, 0, 9, 9), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        FileInfo info;
        EXPECT_EQ(simpleRunHandler<FileTypePCX>(c.bytes, info), c.accepted);
        const auto identified = simpleIdentify(c.bytes);
        EXPECT_EQ(identified->formatProperty(fipFileType), c.accepted ? "PCX" : "Unknown");
        EXPECT_EQ(identified->formatProperty(fipResolution), c.resolution);
        EXPECT_EQ(identified->formatProperty(fipBitsPerPixel), c.bpp);
    }
}

TEST(PngHandler, FirstChunkMustBeIhdr)
{
    std::vector<std::uint8_t> b;
    putText(b, 0, "\x89PNG\r\n\x1A\n");
    putBE32(b, 8, 13);
    putText(b, 12, "IHDR");
    putBE32(b, 16, 1920);
    putBE32(b, 20, 1080);
    b.push_back(16); // bit depth
    b.push_back(2);  // RGB
    b.resize(64, 0);
    const auto info = simpleIdentify(b);
    EXPECT_EQ(info->formatProperty(fipFileType), "PNG");
    EXPECT_EQ(info->formatProperty(fipByteOrder), "MSB");
    EXPECT_EQ(info->formatProperty(fipResolution), "1920x1080");
    // The bit depth byte is reported as it stands, not multiplied by the three samples of an RGB
    // pixel.
    EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "16");

    // Only the chunk type changes; the signature and the dimensions stay intact, so the refusal
    // must come from the chunk name.
    putText(b, 12, "gAMA");
    EXPECT_EQ(simpleIdentify(b)->fileType, 0u);
}

TEST(GifHandler, AlwaysTwentyFourBits)
{
    for (const char* version : {"GIF87a", "GIF89a"}) {
        SCOPED_TRACE(version);
        std::vector<std::uint8_t> b;
        putText(b, 0, version);
        putLE16(b, 6, 320);
        // The highest 16-bit value shows that dimensions are read as unsigned.
        putLE16(b, 8, 65535);
        b.push_back(0x80); // a 2-colour table
        b.resize(13, 0);
        const auto info = simpleIdentify(b);
        EXPECT_EQ(info->formatProperty(fipFileType), "GIF");
        EXPECT_EQ(info->formatProperty(fipResolution), "320x65535");
        // The colour table has only two entries, so 24 does not follow from its size.
        EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "24");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
    }
    // The explicit length 13 is needed because the literal contains NUL bytes, at the first of
    // which a view built from the bare pointer would stop.
    EXPECT_EQ(simpleIdentify(std::string_view("GIF88a\x10\0\x10\0\0\0\0", 13))->fileType, 0u);
}

TEST(MidiHandler, CountsTracksAndMeasuresTheChunks)
{
    // Three tracks announced, the second chunk is not a track: the size ends after the first.
    const auto stops = simpleIdentify(midi(3, {{"MTrk", 20}, {"XFIH", 4}, {"MTrk", 4}}));
    EXPECT_EQ(stops->formatProperty(fipFileType), "MID");
    // The announced count is reported, although only one track is counted before the walk stops.
    EXPECT_EQ(stops->formatProperty(fipAudioChannels), "3");
    // 14 bytes of header, then 8 + 20 for the first track, make 42.
    EXPECT_EQ(stops->formatProperty(fipEstimatedFileSize), "42");
    EXPECT_EQ(stops->formatProperty(fipByteOrder), "MSB");

    const auto all = simpleIdentify(midi(2, {{"MTrk", 10}, {"MTrk", 0}}));
    // 14 + (8 + 10) + (8 + 0) = 40: an empty track still adds its chunk header.
    EXPECT_EQ(all->formatProperty(fipEstimatedFileSize), "40");
    EXPECT_EQ(all->formatProperty(fipFileSize), "40");
}

TEST(MidiHandler, RefusesWhenAnnouncedTracksLieBeyondTheFile)
{
    // The first track fills the file to a unit boundary: the second chunk header is not
    // there at all (within a unit it would read as zeros and merely stop the count).
    const std::vector<std::uint8_t> bytes = midi(5, {{"MTrk", 1002}});
    // Guards the premise: 14 + 8 + 1002 is exactly two units of 512, so no padding follows the
    // track.
    ASSERT_EQ(bytes.size(), 1024u);
    FileInfo info;
    EXPECT_THROW(simpleRunHandler<FileTypeMID>(bytes, info), Utils::DataAccessError);
    const auto identified = simpleIdentify(bytes);
    EXPECT_EQ(identified->fileType, 0u);
    // The count of 5 from a refused file must not linger in the final result.
    EXPECT_FALSE(identified->isPresent(fipAudioChannels));
}

TEST(MidiHandler, HugeChunkLengthsDoNotWrap)
{
    // A length of 2^32 - 8 would wrap back onto the same chunk in 32-bit arithmetic and
    // count it again; here it leads past the file and the file is refused.
    FileInfo info;
    std::vector<std::uint8_t> b = midi(3, {{"MTrk", 0}});
    // The chunk starts at 14 and its length field at 18. The next chunk would be at 14 + 8 + 2^32
    // - 8, which is 14 again once cut to 32 bits.
    putBE32(b, 18, 0xFFFFFFF8u);
    EXPECT_THROW(simpleRunHandler<FileTypeMID>(b, info), Utils::DataAccessError);
    // A header length of 2^32 - 1 puts the first track beyond any file.
    b = midi(1, {{"MTrk", 0}});
    putBE32(b, 4, 0xFFFFFFFFu);
    EXPECT_THROW(simpleRunHandler<FileTypeMID>(b, info), Utils::DataAccessError);
}

TEST(ChmHandler, ReportsTheStatedLength)
{
    std::vector<std::uint8_t> b;
    putText(b, 0, "ITSF");
    putLE32(b, 4, 3);
    putLE32(b, 8, 0x60);
    putLE64(b, 56, 0x60);
    putLE64(b, 64, 0x18);
    putLE32(b, 0x60, 0x1FE);
    // The stated length sits 8 bytes into the section that the offset at byte 56 points to: 0x60 +
    // 8 = 0x68.
    putLE64(b, 0x68, 123456789012ull); // beyond the file: reported all the same
    b.resize(0x78, 0);
    const auto info = simpleIdentify(b);
    EXPECT_EQ(info->formatProperty(fipFileType), "CHM");
    EXPECT_EQ(info->formatProperty(fipEstimatedFileSize), "123456789012");
    EXPECT_FALSE(info->isPresent(fipByteOrder));

    // The first offset merely lies beyond the file. The other two wrap when 8 is added: 2^64 - 8
    // becomes 0, which would lead back to the start of the file.
    for (const std::uint64_t hostile : {std::uint64_t{0x10000}, ~std::uint64_t{0}, ~std::uint64_t{0} - 7}) {
        SCOPED_TRACE(hostile);
        putLE64(b, 56, hostile);
        FileInfo refused;
        bool accepted = false;
        try {
            // Returning false and throwing both count as refusal; a throw leaves accepted at its
            // initial false.
            accepted = simpleRunHandler<FileTypeCHM>(b, refused);
        } catch (const Utils::DataAccessError&) {
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(simpleIdentify(b)->fileType, 0u);
    }
    putLE64(b, 56, ~std::uint64_t{0} - 8); // the highest offset that does not overflow
    FileInfo refused;
    // This offset plus 8 is 2^64 - 1, so it fits in 64 bits and the refusal has to come from the
    // failed read itself.
    EXPECT_THROW(simpleRunHandler<FileTypeCHM>(b, refused), Utils::DataAccessError);
}

// The size counts from the opening brace through the brace that closes it, so "{\rtf1 abc}" is 11
// bytes and the text behind it is left out. Nested groups raise the depth, while braces escaped by
// a backslash do not count.
TEST(RtfHandler, MeasuresTheOutermostGroup)
{
    struct Case {
        std::string text;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"{\\rtf1 abc}more data after the group", 11},
        {"{\\rtf1 {\\b bold} \\{ \\} plain}tail", 29},
        // Two backslashes are an escaped backslash: the brace after them is a real one.
        {"{\\rtf1 \\\\{ x}}tail", 14},
        {"{\\rtf1 trailing\\\\}tail", 18},
        {"{\\rtf1 \\\\\\{ x}tail", 14},
        {"{\\rtf1 caf\xE9}", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto info = simpleIdentify(c.text);
        EXPECT_EQ(info->formatProperty(fipFileType), "RTF");
        EXPECT_EQ(info->formatProperty(fipCategory), "Document");
        EXPECT_EQ(info->estimatedFileSize, c.size);
    }
}

TEST(RtfHandler, UnclosedGroupRunsToTheEndOfTheLastBlock)
{
    // Zero-filled units: the scan ends where the view ends, at the unit boundary.
    std::string text = "{\\rtf1 {";
    text.append(1000, 'x');
    // The text is 8 + 1000 = 1,008 bytes long; the padding up to 1,024 is scanned as well.
    EXPECT_EQ(simpleIdentify(text)->estimatedFileSize, 1024u);

    // A view that ends mid-block: the last partial block cannot be had, so the scan ends
    // at the last whole block.
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    FileInfo info;
    ASSERT_TRUE(simpleRunHandler<FileTypeRTF>(bytes, info, 1));
    EXPECT_EQ(info.estimatedFileSize, 512u);
}

TEST(SimpleHandlers, RandomBytesAfterEachSignatureNeverBreakTheIdentifier)
{
    // Hostile input: every handler of this build sees files that start with its signature
    // and continue with random bytes, cut at random lengths, in padded and unpadded views.
    const std::vector<std::string> signatures = {
        "BM", "BR", std::string("\x0A\x05\x01", 3), "\x89PNG\r\n\x1A\n", "GIF89a", "MThd", "ITSF", "{\\rtf",
    };
    // The fixed seed makes a failure repeatable. It must not be zero, since shifts and XORs would
    // then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (const std::string& signature : signatures) {
        SCOPED_TRACE(signature);
        for (int round = 0; round < 2000; ++round) {
            std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
            const std::size_t size = next() % 1500;
            // A drawn size below the signature's length leaves the signature alone and whole, so
            // the shortest input is the bare signature.
            while (bytes.size() < size)
                bytes.push_back(static_cast<std::uint8_t>(next()));
            // Small values in the places headers keep sizes and counts make deep walks likely.
            if (bytes.size() > 16 && round % 2 == 0)
                putBE32(bytes, 4, static_cast<std::uint32_t>(next() % 64));
            // Both views are needed, as a read past the data yields zeros in one and fails in the
            // other, which takes handlers down different paths.
            for (const std::uint32_t unit : {512u, 1u}) {
                MemoryDataView view(bytes, unit);
                // An exception that escaped from here would fail the test, so failed reads inside
                // handlers must be absorbed by the identifier.
                const auto info = identifyView(view, bytes.size());
                ASSERT_TRUE(info);
                // Type and category must be present even when nothing recognises the bytes.
                EXPECT_TRUE(info->isPresent(fipFileType));
                EXPECT_TRUE(info->isPresent(fipCategory));
                // A resolution may appear only together with both dimensions, and must appear when
                // both are there.
                EXPECT_EQ(info->isPresent(fipResolution), info->isPresent(fipWidth) && info->isPresent(fipHeight));
                if (info->fileType == 99) { // an RTF scan never passes the view's end
                    EXPECT_LE(info->estimatedFileSize, view.getExtent());
                }
            }
        }
    }
}
