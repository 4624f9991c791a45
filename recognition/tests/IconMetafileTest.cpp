// Icons, cursors and metafiles: the two parsers, their handlers and their recognizers.
#include "recognition/src/ContentRecognizers/ContentRecognizerIconCursor.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerWindowsMetaFile.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeICO.h"
#include "recognition/src/FileTypeWMF.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/ICOParser.h"
#include "recognition/src/WMFParser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One directory entry as a test states it. Width and height are single bytes, so 256 does not fit
// and is given as 0. Size and offset are only claims about image data that icon() never writes, so
// a test can put any 32-bit value in them.
struct IconImage {
    std::uint8_t width;
    std::uint8_t height;
    std::uint32_t size;
    std::uint32_t offset;
    // Last and defaulted, so the four-value initializers leave it 0 and a test adds a fifth value
    // only to set it.
    std::uint8_t reserved = 0;
};

// Builds the directory alone: a 6-byte header, then 16 bytes for each image, little-endian. The
// first byte past it is 22 with one image and 38 with two, so those are the lowest offsets that do
// not overlap the directory. A test that needs image bytes resizes the result and fills them in.
Bytes icon(std::uint16_t type, const std::vector<IconImage>& images)
{
    Bytes b;
    putLE16(b, 0, 0);
    putLE16(b, 2, type);
    putLE16(b, 4, static_cast<std::uint16_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::size_t at = 6 + 16 * i;
        // Extends the vector over the first four bytes of the entry; the indexed writes below
        // would otherwise land past its end.
        putLE32(b, at, 0);
        b[at] = images[i].width;
        b[at + 1] = images[i].height;
        b[at + 3] = images[i].reserved;
        putLE16(b, at + 4, 1);
        putLE16(b, at + 6, 32);
        putLE32(b, at + 8, images[i].size);
        putLE32(b, at + 12, images[i].offset);
    }
    return b;
}

// Builds a 22-byte placeable header followed by the 18-byte metafile header, 40 bytes with no
// records. The length it claims is 22 + 2 * words, since words counts 16-bit units from byte 22
// on: 1000 gives 2022 bytes.
Bytes placeable(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom, std::uint16_t unitsPerInch,
                std::uint32_t words)
{
    Bytes b;
    putLE32(b, 0, 0x9AC6CDD7);
    putLE16(b, 4, 0);
    // The cast keeps the bit pattern of a negative coordinate: -200 is stored as 0xFF38 and has to
    // be read back as signed.
    putLE16(b, 6, static_cast<std::uint16_t>(left));
    putLE16(b, 8, static_cast<std::uint16_t>(top));
    putLE16(b, 10, static_cast<std::uint16_t>(right));
    putLE16(b, 12, static_cast<std::uint16_t>(bottom));
    putLE16(b, 14, unitsPerInch);
    putLE32(b, 16, 0);
    // The checksum stays 0 instead of being computed from the fields before it, so the parses that
    // complete on this header do not depend on a matching one.
    putLE16(b, 20, 0);
    putLE16(b, 22, 1);  // in memory
    putLE16(b, 24, 9);  // header words
    putLE16(b, 26, 0x300);
    putLE32(b, 28, words);
    putLE16(b, 32, 0);
    putLE32(b, 34, 3);
    putLE16(b, 38, 0);
    return b;
}

// Builds the fixed enhanced header. The bounds are signed 32-bit values, and fileSize is written
// as given, whatever the length of the returned bytes.
Bytes enhanced(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint32_t fileSize)
{
    Bytes b;
    putLE32(b, 0, 1);
    putLE32(b, 4, 88);
    putLE32(b, 8, static_cast<std::uint32_t>(left));
    putLE32(b, 12, static_cast<std::uint32_t>(top));
    putLE32(b, 16, static_cast<std::uint32_t>(right));
    putLE32(b, 20, static_cast<std::uint32_t>(bottom));
    putText(b, 40, " EMF");
    putLE32(b, 44, 0x10000);
    putLE32(b, 48, fileSize);
    // Brings the vector to 88 bytes, the header size stated at offset 4.
    putLE32(b, 84, 0);
    return b;
}

// Parses the bytes and hands back the parser through out, so a test can query it after the call.
// The parser is built on a reference to the view, so both are kept in the caller's vectors; they
// hold pointers, so growing them moves neither object. Each call points out at the newest parser.
template <class P>
EParseResult parse(const Bytes& bytes, P*& out, std::vector<std::unique_ptr<P>>& keep,
                   std::vector<std::unique_ptr<MemoryDataView>>& views, std::uint32_t level = 7)
{
    views.push_back(std::make_unique<MemoryDataView>(bytes));
    keep.push_back(std::make_unique<P>(*views.back()));
    out = keep.back().get();
    return out->parse(level);
}

} // namespace

TEST(ICOParser, SizeIsTheEndOfTheFurthestImageAndSizesGrowToTheLargest)
{
    std::vector<std::unique_ptr<ICOParser>> keep;
    std::vector<std::unique_ptr<MemoryDataView>> views;
    ICOParser* p = nullptr;

    // The images end at 38 + 1000 = 1038 and 1038 + 2000 = 3038; the larger end is the file size.
    ASSERT_EQ(parse(icon(1, {{16, 16, 1000, 38}, {32, 48, 2000, 1038}}), p, keep, views), prComplete);
    EXPECT_EQ(p->getSize(), 3038u);
    EXPECT_EQ(p->getFileType(), 93u);
    EXPECT_EQ(p->getLargestWidth(), 32u);
    EXPECT_EQ(p->getLargestHeight(), 48u);

    // The images need not be in order; width and height grow independently; 0 means 256.
    ASSERT_EQ(parse(icon(2, {{0, 16, 100, 2000}, {48, 0, 100, 38}}), p, keep, views), prComplete);
    // The first image lies last, ending at 2000 + 100 = 2100, while the second ends at 138. The
    // largest size combines 256 from the first image's width and 256 from the second's height,
    // although neither image is 256 x 256.
    EXPECT_EQ(p->getSize(), 2100u);
    EXPECT_EQ(p->getFileType(), 94u);
    EXPECT_EQ(p->getLargestWidth(), 256u);
    EXPECT_EQ(p->getLargestHeight(), 256u);

    // A reserved byte of FF is accepted; an empty directory is complete with length 0.
    EXPECT_EQ(parse(icon(1, {{16, 16, 10, 22, 0xFF}}), p, keep, views), prComplete);
    ASSERT_EQ(parse(icon(1, {}), p, keep, views), prComplete);
    EXPECT_EQ(p->getSize(), 0u);

    // An offset near the top of the 32-bit range does not wrap into a short file.
    ASSERT_EQ(parse(icon(1, {{16, 16, 0x200, 0xFFFFFF00u}}), p, keep, views), prComplete);
    // 0xFFFFFF00 + 0x200 needs 33 bits; a 32-bit sum would give 0x100.
    EXPECT_EQ(p->getSize(), 0x100000100u);
}

TEST(ICOParser, RefusesWhatNoIconDirectoryHolds)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes reservedHeader = icon(1, {{16, 16, 10, 22}});
    reservedHeader[1] = 1;
    Bytes truncated = icon(1, {{16, 16, 10, 38}, {16, 16, 10, 48}});
    // Two entries need 6 + 2 * 16 = 38 bytes, so cutting at 30 ends the data halfway through the
    // second entry.
    truncated.resize(30);
    // Each case spoils one thing in an otherwise acceptable directory. The offset cases sit just
    // inside the limit: 20 where the directory ends at 22, and 37 where it ends at 38, the latter
    // in the second entry so that checking only the first would miss it.
    const Case cases[] = {
        {"reserved header word", reservedHeader},
        {"type 3", icon(3, {{16, 16, 10, 22}})},
        {"type 0", icon(0, {{16, 16, 10, 22}})},
        {"entry reserved byte 1", icon(1, {{16, 16, 10, 22, 1}})},
        {"image inside the directory", icon(1, {{16, 16, 10, 20}})},
        {"second image inside the directory", icon(1, {{16, 16, 10, 38}, {16, 16, 10, 37}})},
        {"directory past the view", truncated},
    };
    for (const Case& c : cases) {
        MemoryDataView view(c.bytes, 1); // a view of exactly these bytes
        ICOParser parser(view);
        EXPECT_EQ(parser.parse(7), prFailed) << c.what;
    }
}

TEST(WMFParser, PlaceableAndEnhancedHeaders)
{
    std::vector<std::unique_ptr<WMFParser>> keep;
    std::vector<std::unique_ptr<MemoryDataView>> views;
    WMFParser* p = nullptr;

    ASSERT_EQ(parse(placeable(0, 0, 1440, 720, 1440, 1000), p, keep, views), prComplete);
    // The extent is scaled to 96 pixels an inch: 1440 units at 1440 an inch give 96, and 720 give
    // 48.
    EXPECT_EQ(p->getWidth(), 96u);
    EXPECT_EQ(p->getHeight(), 48u);
    EXPECT_EQ(p->getSize(), 2022u);
    EXPECT_EQ(p->getFileType(), 22u);

    // Reversed and negative boxes count by their extent; rounding is to nearest.
    ASSERT_EQ(parse(placeable(1000, -200, -1000, 300, 1000, 9), p, keep, views), prComplete);
    // The box runs from 1000 to -1000, an extent of 2000, and 2000 * 96 / 1000 = 192. Likewise
    // -200 to 300 is 500 units, or 48 pixels.
    EXPECT_EQ(p->getWidth(), 192u);
    EXPECT_EQ(p->getHeight(), 48u);
    ASSERT_EQ(parse(placeable(-32768, -32768, 32767, 32767, 1, 9), p, keep, views), prComplete);
    // The extent 65535 does not fit a signed 16-bit value, so the subtraction has to be done in a
    // wider type.
    EXPECT_EQ(p->getWidth(), 65535u * 96);

    // Without units per inch the size stays 0 x 0, and the file is still a metafile.
    ASSERT_EQ(parse(placeable(0, 0, 1440, 720, 0, 100), p, keep, views), prComplete);
    EXPECT_EQ(p->getWidth(), 0u);
    EXPECT_EQ(p->getHeight(), 0u);
    EXPECT_EQ(p->getSize(), 222u);

    // A word count at the top of its range doubles without wrapping.
    ASSERT_EQ(parse(placeable(0, 0, 10, 10, 96, 0xFFFFFFFFu), p, keep, views), prComplete);
    EXPECT_EQ(p->getSize(), 2 * 0xFFFFFFFFull + 22);

    ASSERT_EQ(parse(enhanced(0, 0, 99, 49, 5000), p, keep, views), prComplete);
    // The expected width is right - left - 1, here 99 - 0 - 1 = 98; the height follows the same
    // rule.
    EXPECT_EQ(p->getWidth(), 98u);
    EXPECT_EQ(p->getHeight(), 48u);
    EXPECT_EQ(p->getSize(), 5000u);
    EXPECT_EQ(p->getFileType(), 23u);

    // Bounds at opposite ends of the 32-bit range, and empty bounds.
    ASSERT_EQ(parse(enhanced(INT32_MIN, 0, INT32_MAX, 0, 100), p, keep, views), prComplete);
    // The difference of the two extremes is 0xFFFFFFFF, beyond a signed 32-bit range, and one less
    // is expected. Equal bounds give 0 and must not wrap below it.
    EXPECT_EQ(p->getWidth(), 0xFFFFFFFEu);
    EXPECT_EQ(p->getHeight(), 0u);

    Bytes noSignature = enhanced(0, 0, 99, 49, 5000);
    putText(noSignature, 40, " WMF");
    EXPECT_EQ(parse(noSignature, p, keep, views), prFailed);
    Bytes noKey = placeable(0, 0, 10, 10, 96, 100);
    // Byte 3 is the top byte of the little-endian key, which now reads 0x9BC6CDD7.
    noKey[3] = 0x9B;
    EXPECT_EQ(parse(noKey, p, keep, views), prFailed);
}

TEST(IconAndMetafileHandlers, FillTheRecord)
{
    {
        // The second image supplies both results: 0 x 0 stands for 256x256, and it ends at 138 +
        // 200 = 338.
        const Bytes bytes = icon(1, {{16, 16, 100, 38}, {0, 0, 200, 138}});
        MemoryDataView view(bytes);
        const auto info = identifyView(view, bytes.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "ICO");
        EXPECT_EQ(info->formatProperty(fipResolution), "256x256");
        EXPECT_EQ(info->estimatedFileSize, 338u);
        EXPECT_FALSE(info->isPresent(fipByteOrder));
    }
    {
        // A cursor with one image: its header is 00 00 02 00 01 00.
        const Bytes bytes = icon(2, {{32, 32, 100, 22}});
        MemoryDataView view(bytes);
        const auto info = identifyView(view, bytes.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "CUR");
        EXPECT_EQ(info->formatProperty(fipResolution), "32x32");
        EXPECT_EQ(info->estimatedFileSize, 122u);
    }
    {
        // An empty icon has no size.
        const Bytes bytes = icon(1, {});
        MemoryDataView view(bytes);
        FileInfo info;
        // Runs the handler directly on a record of its own, without going through identifyView.
        FileTypeICO handler(view, bytes.size(), &info);
        ASSERT_TRUE(handler.analyze());
        EXPECT_FALSE(info.isPresent(fipWidth));
        EXPECT_EQ(info.estimatedFileSize, 0u);
    }
    {
        const Bytes bytes = placeable(0, 0, 0, 0, 0, 100);
        MemoryDataView view(bytes);
        const auto info = identifyView(view, bytes.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "WMF");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
        EXPECT_EQ(info->formatProperty(fipResolution), "0x0"); // set even when 0
        EXPECT_EQ(info->estimatedFileSize, 222u);
    }
    {
        Bytes bytes = enhanced(10, 20, 109, 219, 88);
        bytes.resize(88);
        MemoryDataView view(bytes);
        const auto info = identifyView(view, bytes.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "EMF");
        EXPECT_EQ(info->formatProperty(fipResolution), "98x198");
    }
}

// The resolution comes from icons nested two levels down, in the "fram" list of the RIFF body. The
// frames mix sizes, and one has a refused directory, to show that it neither counts nor spoils the
// others.
TEST(IconAndMetafileHandlers, AnimatedCursorTakesTheSizeOfItsLargestIcon)
{
    // An animated cursor (RIFF "ACON") whose frames are icon files.
    const auto chunk = [](const char* id, const Bytes& body) {
        Bytes c;
        putText(c, 0, id);
        // The stored size is that of the body alone; the pad byte added after an odd body is not
        // counted.
        putLE32(c, 4, static_cast<std::uint32_t>(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            c.push_back(0);
        return c;
    };
    // Each good frame is padded to the end of its last image: 22 + 8 = 30 here, and 46 + 8 = 54
    // for the next.
    Bytes small = icon(2, {{16, 16, 8, 22}});
    small.resize(30, 0);
    Bytes large = icon(2, {{48, 32, 8, 38}, {24, 24, 8, 46}});
    large.resize(54, 0);
    Bytes broken = icon(2, {{64, 64, 8, 20}}); // its image would overlap its directory
    broken.resize(30, 0);
    Bytes frames;
    putText(frames, 0, "fram");
    for (const Bytes& frame : {chunk("icon", small), chunk("icon", large), chunk("icon", broken)})
        frames.insert(frames.end(), frame.begin(), frame.end());
    Bytes body;
    putText(body, 0, "ACON");
    for (const Bytes& part : {chunk("anih", Bytes(36, 0)), chunk("LIST", frames)})
        body.insert(body.end(), part.begin(), part.end());
    const Bytes ani = chunk("RIFF", body);
    MemoryDataView view(ani);
    const auto info = identifyView(view, ani.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "ANI");
    // 64x64 would win if the broken frame were counted.
    EXPECT_EQ(info->formatProperty(fipResolution), "48x32");
}

TEST(IconAndMetafileRecognizers, TakeLengthAndTypeFromTheParsers)
{
    using namespace ContentRecognition;
    {
        Bytes bytes = icon(2, {{32, 32, 300, 22}});
        bytes.resize(2048, 0xEE);
        putLE32(bytes, 22, 40); // a bitmap information header: its size, then one plane
        putLE16(bytes, 22 + 12, 1);
        MemoryDataView view(bytes);
        ContentRecognizerIconCursor r(view);
        EXPECT_EQ(r.getFileType(), 0u); // two file types: none until measured
        // The size is 22 + 300 = 322, although the view holds 2048 bytes. Asking for it is what
        // settles the file type, so the order of these three checks matters.
        EXPECT_EQ(r.getSize(), 322u);
        EXPECT_EQ(r.getFileType(), 94u);
    }
    {
        // Every image of the directory must be one: a bitmap header or a PNG signature.
        Bytes bytes = icon(1, {{16, 16, 200, 38}, {32, 32, 400, 238}});
        bytes.resize(4096, 0xEE);
        putLE32(bytes, 38, 40);
        putLE16(bytes, 38 + 12, 1);
        MemoryDataView noImage(bytes);
        // The bytes at 238 are still 0xEE filler, so the valid first image is not enough.
        EXPECT_EQ(ContentRecognizerIconCursor(noImage).getSize(), 0u);
        const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        std::copy(std::begin(png), std::end(png), bytes.begin() + 238);
        MemoryDataView withPng(bytes);
        // With the signature in place the second image counts, and the length is 238 + 400 = 638.
        EXPECT_EQ(ContentRecognizerIconCursor(withPng).getSize(), 638u);
    }
    {
        // MPEG picture start codes (00 00 01 00) look like an icon header; what follows
        // them is no directory.
        Bytes bytes = {0x00, 0x00, 0x01, 0x00, 0x01, 0x3F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01};
        bytes.resize(1024, 0);
        MemoryDataView view(bytes);
        ContentRecognizerIconCursor r(view);
        // Read as a directory, the bytes 01 3F give 0x3F01 = 16129 entries, which need 258070
        // bytes where the view has 1024. The first entry's offset is also 0, inside the directory.
        EXPECT_EQ(r.getSize(), 0u);
    }
    {
        // An MPEG sequence header start code: the type word reads 0xB301, neither 1 nor 2, though
        // the count after it is a plausible 1.
        Bytes bytes = {0x00, 0x00, 0x01, 0xB3, 0x01, 0x00};
        bytes.resize(1024, 0);
        MemoryDataView view(bytes);
        ContentRecognizerIconCursor r(view);
        EXPECT_EQ(r.getSize(), 0u);
    }
    {
        Bytes bytes = placeable(0, 0, 1440, 720, 1440, 1000);
        bytes.resize(4096, 0x11);
        MemoryDataView view(bytes);
        ContentRecognizerWindowsMetaFile r(view);
        // The length comes from the header's word count, not from the 4096 bytes in view.
        EXPECT_EQ(r.getSize(), 2022u);
        EXPECT_EQ(r.getFileType(), 22u);
    }
    {
        Bytes bytes = enhanced(0, 0, 99, 49, 5000);
        bytes.resize(8192, 0x11);
        MemoryDataView view(bytes);
        ContentRecognizerWindowsMetaFile r(view);
        EXPECT_EQ(r.getSize(), 5000u);
        EXPECT_EQ(r.getFileType(), 23u);
        // The same four characters with the space moved to the end no longer match the signature.
        putText(bytes, 40, "EMF ");
        MemoryDataView broken(bytes);
        ContentRecognizerWindowsMetaFile refused(broken);
        EXPECT_EQ(refused.getSize(), 0u);
    }
}

TEST(IconAndMetafileHostile, LargestDirectoryEndsQuickly)
{
    // 65535 entries, every one valid, images at the top of the 32-bit range.
    Bytes bytes;
    putLE16(bytes, 0, 0);
    putLE16(bytes, 2, 1);
    putLE16(bytes, 4, 0xFFFF);
    // The directory takes 6 + 16 * 65535 = 1048566 bytes, and the offsets fall by one per entry
    // while staying far beyond it. The first entry therefore has the furthest end, 0xFFFFFFFF +
    // 0xFFFFFFFF, which only a 64-bit sum can hold.
    for (std::uint32_t i = 0; i < 0xFFFF; ++i) {
        const std::size_t at = 6 + 16 * i;
        putLE32(bytes, at, 0x00000000);
        putLE32(bytes, at + 4, 0);
        putLE32(bytes, at + 8, 0xFFFFFFFFu);
        putLE32(bytes, at + 12, 0xFFFFFFFFu - i);
    }
    MemoryDataView view(bytes);
    ICOParser parser(view);
    // The parser sets no upper limit on the length, so it completes here; the recognizer below
    // refuses the same bytes.
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), 0xFFFFFFFFull + 0xFFFFFFFFull);
    ContentRecognition::ContentRecognizerIconCursor r(view);
    EXPECT_EQ(r.getSize(), 0u); // images far past the type's maximum: no icon
}
