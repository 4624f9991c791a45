// The recognizers that walk their formats themselves, over crafted bytes.
#include "core/src/DataAccessError.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerBitmap.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCHM.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCabinet.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerGenericJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMTS.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMusicalInstrumentDigitalInterface.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPhotoShopData.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPortableNetworkGraphics.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRTF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerTapeArchive.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerZSoftPCX.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypePCX.h"
#include "recognition/src/FileTypePhotoshop.h"
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/MemoryDataView.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The last log line that contains text, or "".
std::string lineWith(const LogCapture& log, const std::string& text)
{
    std::string found;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            found = line;
    return found;
}

Bytes bitmapHeader(std::uint32_t declaredSize, std::uint32_t headerSize, std::uint16_t bits, std::int32_t width,
                   std::int32_t height, std::uint32_t dataOffset)
{
    Bytes b(64, 0);
    putText(b, 0, "BM");
    putLE32(b, 2, declaredSize);
    putLE32(b, 10, dataOffset);
    putLE32(b, 14, headerSize);
    if (headerSize != 12) {
        putLE32(b, 18, static_cast<std::uint32_t>(width));
        putLE32(b, 22, static_cast<std::uint32_t>(height));
        putLE16(b, 26, 1);
        putLE16(b, 28, bits);
    } else {
        putLE16(b, 18, static_cast<std::uint16_t>(width));
        putLE16(b, 20, static_cast<std::uint16_t>(height));
        putLE16(b, 22, 1);
        putLE16(b, 24, bits);
    }
    return b;
}

} // namespace

TEST(BitmapRecognizer, DeclaredSizeOrComputedFromTheImageHeader)
{
    {
        MemoryDataView view(bitmapHeader(5000, 40, 24, 10, 10, 54));
        ContentRecognizerBitmap r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 5000u);
        EXPECT_EQ(r.getFileType(), 1u);
    }
    {
        MemoryDataView view(bitmapHeader(0, 40, 24, 10, 10, 54));
        ContentRecognizerBitmap r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 32u * 10 + 54); // rows of 30 bytes padded to 32
    }
    {
        MemoryDataView view(bitmapHeader(0, 12, 8, 13, 2, 26 + 768));
        ContentRecognizerBitmap r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 16u * 2 + 26 + 768);
    }
    {
        // A negative height wraps to a size far above any type's maximum.
        MemoryDataView view(bitmapHeader(0, 40, 24, 10, -10, 54));
        ContentRecognizerBitmap r(view);
        EXPECT_EQ(r.getSize(), static_cast<std::uint32_t>(-320 + 54));
    }
    for (const std::uint32_t headerSize : {108u, 124u}) {
        // The version 4 and 5 headers keep the information header's fields.
        MemoryDataView view(bitmapHeader(0, headerSize, 24, 10, 10, 14 + headerSize));
        ContentRecognizerBitmap r(view);
        EXPECT_TRUE(r.verify()) << headerSize;
        EXPECT_EQ(r.getSize(), 32u * 10 + 14 + headerSize);
    }
    {
        Bytes raw = bitmapHeader(800, 40, 8, 10, 10, 54);
        raw[1] = 'R';
        MemoryDataView view(raw);
        ContentRecognizerBitmap r(view);
        EXPECT_EQ(r.getSize(), 800u);
        EXPECT_EQ(r.getFileType(), 2u); // BMPRaw
    }
}

TEST(BitmapRecognizer, VerifyRefusesWhatNoBitmapHolds)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes reserved = bitmapHeader(5000, 40, 24, 10, 10, 54);
    reserved[8] = 1;
    Bytes compressed = bitmapHeader(5000, 40, 8, 10, 10, 54);
    putLE32(compressed, 30, 1);
    Bytes planes = bitmapHeader(5000, 40, 8, 10, 10, 54);
    putLE16(planes, 26, 2);
    const Case cases[] = {
        {"32 bits per pixel", bitmapHeader(5000, 40, 32, 10, 10, 54)},
        {"data offset at the declared size", bitmapHeader(54, 40, 24, 10, 10, 54)},
        {"reserved word set", reserved},
        {"compressed", compressed},
        {"two planes", planes},
        {"header size 64", bitmapHeader(5000, 64, 24, 10, 10, 54)},
    };
    for (const Case& c : cases) {
        MemoryDataView view(c.bytes);
        ContentRecognizerBitmap r(view);
        EXPECT_FALSE(r.verify()) << c.what;
    }
}

namespace {

Bytes pcxHeader(std::uint8_t version, std::uint8_t bits, std::uint8_t planes, std::uint16_t bytesPerLine,
                std::uint16_t lines)
{
    Bytes b(128, 0);
    b[0] = 0x0A;
    b[1] = version;
    b[2] = 1;
    b[3] = bits;
    putLE16(b, 6, 0);
    putLE16(b, 10, static_cast<std::uint16_t>(lines - 1));
    b[65] = planes;
    putLE16(b, 66, bytesPerLine);
    return b;
}

} // namespace

TEST(PCXRecognizer, WalksTheRunLengthDataAndTakesThePalette)
{
    Bytes b = pcxHeader(5, 8, 1, 4, 2); // 8 decoded bytes
    const std::uint8_t data[] = {0xC4, 0xAA, 1, 2, 3, 4};
    b.insert(b.end(), std::begin(data), std::end(data));
    {
        Bytes plain = b;
        plain.resize(1024, 0x55);
        MemoryDataView view(plain);
        ContentRecognizerZSoftPCX r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 134u);
        EXPECT_EQ(r.getFileType(), 3u);
    }
    {
        Bytes palette = b;
        palette.push_back(0x0C);
        palette.resize(2048, 0);
        MemoryDataView view(palette);
        ContentRecognizerZSoftPCX r(view);
        EXPECT_EQ(r.getSize(), 134u + 769);
    }
    {
        // Only planes 1 and 8 bits carry the 256-colour palette.
        Bytes four = pcxHeader(5, 4, 1, 4, 2);
        four.insert(four.end(), std::begin(data), std::end(data));
        four.push_back(0x0C);
        four.resize(2048, 0);
        MemoryDataView view(four);
        ContentRecognizerZSoftPCX r(view);
        EXPECT_EQ(r.getSize(), 134u);
    }
}

TEST(PCXRecognizer, ReadsTheNextWindowAsSoonAsOneIsUsedUp)
{
    // 128 literal bytes use up the first window exactly: the next window is read even
    // though the total is complete, and a view that ends there drops the candidate.
    Bytes b = pcxHeader(5, 8, 1, 128, 1);
    b.resize(256, 0x11);
    MemoryDataView exact(b, 256);
    ContentRecognizerZSoftPCX r(exact);
    EXPECT_THROW(r.getSize(), Utils::DataAccessError);

    b.resize(512, 0x22);
    MemoryDataView longer(b, 256);
    ContentRecognizerZSoftPCX r2(longer);
    EXPECT_EQ(r2.getSize(), 256u);
}

TEST(PCXRecognizer, VerifyChecksVersionEncodingBitsAndPlanes)
{
    EXPECT_TRUE([] {
        MemoryDataView view(pcxHeader(0, 1, 4, 1, 1));
        return ContentRecognizerZSoftPCX(view).verify();
    }());
    const Bytes refused[] = {pcxHeader(1, 8, 1, 1, 1), pcxHeader(6, 8, 1, 1, 1), pcxHeader(5, 3, 1, 1, 1),
                             pcxHeader(5, 8, 2, 1, 1)};
    for (const Bytes& header : refused) {
        MemoryDataView view(header);
        EXPECT_FALSE(ContentRecognizerZSoftPCX(view).verify());
    }
    Bytes encoding = pcxHeader(5, 8, 1, 1, 1);
    encoding[2] = 0;
    MemoryDataView view(encoding);
    EXPECT_FALSE(ContentRecognizerZSoftPCX(view).verify());
}

// The recognizer and the identifier's handler read one header decoder: every header one
// accepts the other accepts, and the handler's height is the recognizer's line count.
TEST(PCXRecognizer, AcceptsTheHeadersTheHandlerAccepts)
{
    for (std::uint8_t version = 0; version <= 6; ++version)
        for (std::uint8_t encoding = 0; encoding <= 2; ++encoding)
            for (const std::uint8_t bits : {1, 2, 3, 4, 8})
                for (const std::uint8_t planes : {1, 2, 3, 4}) {
                    Bytes b = pcxHeader(version, bits, planes, 4, 7);
                    b[2] = encoding;
                    b.resize(1024, 0);
                    MemoryDataView recognizerView(b);
                    const bool recognized = ContentRecognizerZSoftPCX(recognizerView).verify();
                    MemoryDataView handlerView(b);
                    FileInf::FileInfo info;
                    FileInf::FileTypePCX handler(handlerView, b.size(), &info);
                    EXPECT_EQ(handler.analyze(), recognized)
                        << "version " << int{version} << " encoding " << int{encoding} << " bits " << int{bits}
                        << " planes " << int{planes};
                    if (recognized) {
                        EXPECT_EQ(info.height, 7u);
                    }
                }
}

// The screen runs before any recognizer is made: it may refuse only what verify refuses,
// and it refuses almost every position that merely holds the one-byte signature.
TEST(PCXRecognizer, ScreenRefusesOnlyWhatVerifyRefuses)
{
    int verified = 0;
    for (int version = 0; version < 256; ++version)
        for (int encoding = 0; encoding < 3; ++encoding)
            for (int bits = 0; bits < 256; ++bits) {
                Bytes b = pcxHeader(static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(bits), 1, 4, 2);
                b[2] = static_cast<std::uint8_t>(encoding);
                MemoryDataView view(b);
                if (ContentRecognizerZSoftPCX(view).verify()) {
                    ++verified;
                    EXPECT_TRUE(ContentRecognizerZSoftPCX::mayStartWith(b.data()))
                        << "version " << version << " encoding " << encoding << " bits " << bits;
                }
            }
    EXPECT_EQ(verified, 5 * 4); // versions 0, 2-5; bits 1, 2, 4, 8

    std::mt19937 random(3);
    int passed = 0;
    for (int round = 0; round < 10000; ++round) {
        Bytes head(16);
        for (auto& byte : head)
            byte = static_cast<std::uint8_t>(random());
        head[0] = 0x0A;
        passed += ContentRecognizerZSoftPCX::mayStartWith(head.data());
    }
    EXPECT_LT(passed, 5);
}

TEST(GIFRecognizer, WalksBlocksToTheTrailer)
{
    Bytes b;
    putText(b, 0, "GIF89a");
    putLE16(b, 6, 2);
    putLE16(b, 8, 2);
    b.push_back(0x81); // global colour table of 4 entries
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), 12, 0x33);
    const std::uint8_t rest[] = {0x21, 0xF9, 4,    1,    2, 3,   4, 0,          // graphic control extension
                                 0x2C, 0,    0,    0,    0, 2,   0, 2, 0, 0x80, // image with local table of 2
                                 9,    9,    9,    9,    9, 9,   2,             // local table, LZW code size
                                 3,    0x44, 0x01, 0x00, 0, 0x3B};
    b.insert(b.end(), std::begin(rest), std::end(rest));
    const std::uint64_t expected = b.size();
    b.resize(2048, 0x3B);
    MemoryDataView view(b);
    ContentRecognizerGraphicsInterchangeFormat r(view);
    EXPECT_TRUE(r.verify());
    EXPECT_EQ(r.getSize(), expected);
    EXPECT_EQ(r.getFileType(), 15u);
}

TEST(GIFRecognizer, UnexpectedBlockIntroducerIsLoggedAndRefused)
{
    for (const auto& [introducer, text] :
         {std::pair{0x00, "Unexpected GIF tag 0"}, std::pair{0x2A, "Unexpected GIF tag 42"}}) {
        Bytes b;
        putText(b, 0, "GIF87a");
        b.resize(13, 0);
        b.push_back(static_cast<std::uint8_t>(introducer));
        b.resize(512, 0);
        LogCapture log;
        MemoryDataView view(b);
        ContentRecognizerGraphicsInterchangeFormat r(view);
        EXPECT_EQ(r.getSize(), 0u);
        const std::string line = lineWith(log, "Unexpected GIF tag");
        EXPECT_NE(line.find(std::string(text) + ""), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(text)), text);
    }
    Bytes other;
    putText(other, 0, "GIF88a");
    other.resize(512, 0);
    MemoryDataView view(other);
    EXPECT_FALSE(ContentRecognizerGraphicsInterchangeFormat(view).verify());
}

TEST(PNGRecognizer, ChunkWalkEndsAtIENDOrAtATypeThatIsNotLetters)
{
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    putBE32(b, 8, 13);
    putText(b, 12, "IHDR");
    putBE32(b, 33, 1000 - 33 - 12);
    putText(b, 37, "IDAT");
    putBE32(b, 1000, 0);
    putText(b, 1004, "IEND");
    b.resize(1536, 0);
    {
        MemoryDataView view(b);
        ContentRecognizerPortableNetworkGraphics r(view);
        EXPECT_EQ(r.getSize(), 1012u);
        EXPECT_EQ(r.getFileType(), 10u);
    }
    putText(b, 37, "ID4T");
    MemoryDataView view(b);
    EXPECT_EQ(ContentRecognizerPortableNetworkGraphics(view).getSize(), 0u);
}

TEST(PNGRecognizer, AChunkThatPassesTheTypesLargestSizeEndsTheWalkThere)
{
    // A data length near 2^32 would put the next chunk header 4 GiB on, past anything a
    // PNG may measure: the walk stops at once instead of reading there.
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    putBE32(b, 8, 0xFFFFFFF0u);
    putText(b, 12, "IDAT");
    b.resize(1024, 0);
    MemoryDataView view(b);
    EXPECT_THROW(ContentRecognizerPortableNetworkGraphics(view).getSize(), Utils::DataAccessError);
}

namespace {

Bytes jpegStart(std::uint8_t firstMarker)
{
    Bytes b = {0xFF, 0xD8, 0xFF, firstMarker};
    putBE16(b, 4, 16);
    b.resize(4 + 16, 0x20);
    return b;
}

} // namespace

TEST(GenericJPEGRecognizer, SkipsApplicationSegmentsThenFindsTheEndOfImage)
{
    Bytes b = jpegStart(0xE0);
    // An APP1 segment holding an FF D9 that must not count, then a table segment.
    const std::size_t app1 = b.size();
    b.push_back(0xFF);
    b.push_back(0xE1);
    putBE16(b, app1 + 2, 10);
    putText(b, app1 + 4, "ab");
    b.push_back(0xFF);
    b.push_back(0xD9);
    b.resize(app1 + 12, 0x20);
    const std::uint8_t tail[] = {0xFF, 0xDB, 0x00, 0x04, 1, 2, 0xFF, 0x00, 0xFF, 0xD9};
    b.insert(b.end(), std::begin(tail), std::end(tail));
    const std::uint64_t expected = b.size();
    b.resize(1024, 0);
    MemoryDataView view(b);
    ContentRecognizerGenericJPEG r(view);
    EXPECT_TRUE(r.verify());
    EXPECT_EQ(r.getSize(), expected);
    EXPECT_EQ(r.getFileType(), 6u);
}

TEST(GenericJPEGRecognizer, VerifyWantsAMarkerThatMayFollowTheStartOfImage)
{
    // Application segments, tables, comment, frame headers: what encoders write first
    // (exiftool leaves a quantization table first when it removes the JFIF segment).
    for (std::uint8_t marker : {0xC4, 0xE0, 0xE1, 0xEF, 0xDB, 0xDD, 0xFE, 0xC0, 0xC2}) {
        MemoryDataView view(jpegStart(marker));
        EXPECT_TRUE(ContentRecognizerGenericJPEG(view).verify()) << int(marker);
    }
    for (std::uint8_t marker : {0xF0, 0xC8, 0xCC, 0xD8, 0xD9, 0x00}) {
        MemoryDataView view(jpegStart(marker));
        EXPECT_FALSE(ContentRecognizerGenericJPEG(view).verify()) << int(marker);
    }
}

namespace {

// A picture's markers up to its entropy-coded data (no end of image): what lies in front
// of the rest of a picture stored elsewhere. comment: a comment segment after the tables.
Bytes pictureHead(const Bytes& comment = {})
{
    JpegBuilder b;
    b.soi().segment(0xE0, "NOTJFIF", 8).dqt();
    if (!comment.empty())
        b.segment(0xFE, comment);
    b.sof(0xC0, 16, 16, 1).dht().sos().raw({0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78});
    return b.bytes;
}

Bytes wholePicture()
{
    Bytes b = pictureHead();
    b.insert(b.end(), {0x9A, 0xFF, 0xD9});
    return b;
}

} // namespace

// Where a picture's first piece runs into another picture, the search for the end of image
// would take the other picture's end: the file is cut where the other begins and is in
// doubt. A start inside one of the picture's own segments cuts nothing. A picture with no
// end of image is in doubt, cut where its data stop.
TEST(GenericJPEGRecognizer, AnotherPictureBeforeTheEndOfImageCutsTheFileInDoubt)
{
    const Bytes other = wholePicture();
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t size;
        bool doubt;
    };
    std::vector<Case> cases;
    {
        Bytes b = pictureHead();
        const std::uint64_t cut = b.size();
        b.insert(b.end(), other.begin(), other.end());
        cases.push_back({"a first piece, then a whole picture", b, cut, true});
    }
    {
        // The piece ends inside a segment whose length swallows the other's start: the
        // markers lead nowhere, the file ends where the other begins.
        Bytes b = pictureHead();
        b.resize(b.size() - 8);
        b.insert(b.end(), {0xFF, 0xC4, 0x40, 0x00});
        const std::uint64_t cut = b.size();
        b.insert(b.end(), other.begin(), other.end());
        cases.push_back({"a piece cut inside a segment, then a whole picture", b, cut, true});
    }
    {
        // A thumbnail in a comment after the tables: the markers step over it, so it
        // begins no other file and cuts nothing (the search still ends at its end).
        const Bytes thumbnail = wholePicture();
        Bytes b = pictureHead(thumbnail);
        const auto thumbnailAt = std::search(b.begin() + 2, b.end(), thumbnail.begin(), thumbnail.end());
        const std::uint64_t thumbnailEnd = static_cast<std::uint64_t>(thumbnailAt - b.begin()) + thumbnail.size();
        b.insert(b.end(), {0x9A, 0xFF, 0xD9});
        cases.push_back({"a thumbnail inside a segment", b, thumbnailEnd, false});
    }
    {
        // FF D8 FF with no marker after it begins no picture.
        Bytes b = pictureHead();
        b.insert(b.end(), {0xFF, 0xD8, 0xFF, 0x00, 0x11, 0xFF, 0xD9});
        cases.push_back({"a start-of-image marker without a segment", b, b.size(), false});
    }
    for (const bool pictureAtBorder : {true, false}) {
        // The first piece ends inside an application segment whose length runs on over the
        // bytes behind it: the segments lead to no marker. The bytes are in doubt, cut at
        // a picture that begins at a sector border, else at the end of image searched for.
        Bytes b = jpegStart(0xE0);
        b.insert(b.end(), {0xFF, 0xE1, 0x0B, 0xB8}); // 3000 bytes
        b.resize(512, 0x20);
        if (pictureAtBorder)
            b.insert(b.end(), other.begin(), other.end());
        b.resize(3500, 0x00);
        b.insert(b.end(), {0xFF, 0xD9});
        cases.push_back(
            {pictureAtBorder ? "a segment running over a picture at a sector border" : "a segment leading to no marker",
             b, pictureAtBorder ? 512u : b.size(), true});
    }
    cases.push_back({"a whole picture", wholePicture(), wholePicture().size(), false});
    // No end of image at all: a picture cut short, in doubt up to where its data stop (the
    // zeros behind it are none of its own).
    cases.push_back({"a picture cut short in front of zeros", pictureHead(), pictureHead().size(), true});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.bytes.resize(c.bytes.size() + 600, 0);
        MemoryDataView view(c.bytes);
        ContentRecognizerGenericJPEG r(view);
        ASSERT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), c.size);
        EXPECT_EQ(r.getDoubt() != nullptr, c.doubt);
    }
}

TEST(GenericJPEGRecognizer, EndOfImageMustEndWithin32MiBOfTheCandidate)
{
    constexpr std::size_t kLimit = 32u << 20;
    Bytes b = jpegStart(0xE0);
    b.resize(kLimit + 4096, 0x00);
    // Ending exactly at the limit is found.
    b[kLimit - 2] = 0xFF;
    b[kLimit - 1] = 0xD9;
    {
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerGenericJPEG(view).getSize(), kLimit);
    }
    // One byte later it is not.
    b[kLimit - 2] = 0x00;
    b[kLimit - 1] = 0xFF;
    b[kLimit] = 0xD9;
    MemoryDataView view(b);
    EXPECT_EQ(ContentRecognizerGenericJPEG(view).getSize(), 0u);
}

namespace {

Bytes psdHeader(std::uint16_t channels, std::uint32_t height, std::uint32_t width, std::uint16_t depth,
                std::uint16_t compression)
{
    Bytes b;
    putText(b, 0, "8BPS");
    putBE16(b, 4, 1);
    putBE16(b, 12, channels);
    putBE32(b, 14, height);
    putBE32(b, 18, width);
    putBE16(b, 22, depth);
    putBE16(b, 24, 3);
    putBE32(b, 26, 0); // colour mode data
    putBE32(b, 30, 8); // image resources
    b.resize(42, 0x77);
    putBE32(b, 42, 0); // layer and mask information
    putBE16(b, 46, compression);
    return b;
}

} // namespace

TEST(PhotoShopRecognizer, RawAndRunLengthSizesAndTheCS1Lengths)
{
    {
        Bytes b = psdHeader(3, 10, 20, 8, 0);
        b.resize(1024, 0);
        MemoryDataView view(b);
        ContentRecognizerPhotoShopData r(view);
        EXPECT_EQ(r.getSize(), 48u + 3 * 10 * 20);
        EXPECT_EQ(r.getFileType(), 16u);
    }
    {
        Bytes b = psdHeader(1, 3, 20, 8, 1);
        putBE16(b, 48, 10);
        putBE16(b, 50, 20);
        putBE16(b, 52, 30);
        b.resize(1024, 0);
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerPhotoShopData(view).getSize(), 54u + 60);
    }
    {
        // 48 + 4 × 8323205 = 33292868, one of the Sinar CS1 lengths.
        Bytes b = psdHeader(1, 8323205, 4, 8, 0);
        b.resize(1024, 0);
        MemoryDataView view(b);
        ContentRecognizerPhotoShopData r(view);
        EXPECT_EQ(r.getSize(), 33292868u);
        EXPECT_EQ(r.getFileType(), 17u);
    }
    {
        Bytes b = psdHeader(1, 3, 20, 8, 2);
        b.resize(1024, 0);
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerPhotoShopData(view).getSize(), 0u);
    }
    {
        // A hostile raw header does not wrap around to a small size.
        Bytes b = psdHeader(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0);
        b.resize(1024, 0);
        MemoryDataView view(b);
        EXPECT_GT(ContentRecognizerPhotoShopData(view).getSize(), 512u << 20);
    }
}

TEST(PhotoShopRecognizer, RowCountsOfMoreRowsThan32BitsHoldDoNotWrapToAFewRows)
{
    // 2 channels × 0x80000001 rows is 0x100000002 row counts: in 32 bits that is 2, which
    // would read two counts and measure a 52-byte document. The counts alone pass the
    // type's largest size, so no accepted size comes out.
    Bytes b = psdHeader(2, 0x80000001u, 20, 8, 1);
    b.resize(1024, 0);
    MemoryDataView view(b);
    EXPECT_GT(ContentRecognizerPhotoShopData(view).getSize(), 512u << 20);
}

TEST(PhotoShopRecognizer, TellsCS1ImagesLikeTheHandler)
{
    // 48 + 4 × 8323205 = 33292868 (a CS1 length) and one row more, which is no CS1 length.
    for (const std::uint32_t rows : {8323205u, 8323206u}) {
        Bytes b = psdHeader(1, rows, 4, 8, 0);
        b.resize(1024, 0);
        MemoryDataView recognizerView(b);
        ContentRecognizerPhotoShopData recognizer(recognizerView);
        recognizer.getSize();
        MemoryDataView handlerView(b);
        FileInf::FileInfo info;
        FileInf::FileTypePhotoshop handler(handlerView, b.size(), &info);
        ASSERT_TRUE(handler.analyze());
        EXPECT_EQ(info.fileType, recognizer.getFileType()) << rows << " rows";
        EXPECT_EQ(info.fileType, rows == 8323205u ? FileInf::ftCS1 : FileInf::ftPSD);
    }
}

TEST(RIFFRecognizer, SizeByteOrderAndFormTypes)
{
    struct Case {
        const char* head;
        const char* form;
        std::uint32_t fileType;
    };
    const Case cases[] = {{"RIFF", "AVI ", 57}, {"RIFF", "WAVE", 58}, {"RIFF", "RMID", 59}, {"RIFF", "CDRX", 60},
                          {"RIFF", "ACON", 61}, {"RIFF", "DLS ", 62}, {"RIFF", "WEBP", 63}, {"RIFF", "XWMA", 56}};
    for (const Case& c : cases) {
        Bytes b;
        putText(b, 0, c.head);
        putLE32(b, 4, 1000);
        putText(b, 8, c.form);
        putText(b, 12, "data");
        putLE32(b, 16, 988);
        b.resize(1024, 0);
        LogCapture log;
        MemoryDataView view(b);
        ContentRecognizerResourceInterchangeFileFormat r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 1008u) << c.form;
        EXPECT_EQ(r.getFileType(), c.fileType) << c.form;
        const std::string line = lineWith(log, "Unrecognized RIFF content: ");
        EXPECT_EQ(line.empty(), c.fileType != 56) << line;
        if (c.fileType == 56) {
            EXPECT_EQ(line.substr(line.size() - 4), "XWMA");
        }
    }
    Bytes rifx;
    putText(rifx, 0, "RIFX");
    putBE32(rifx, 4, 1000);
    putText(rifx, 8, "WAVE");
    putText(rifx, 12, "data");
    putBE32(rifx, 16, 988);
    rifx.resize(1024, 0);
    MemoryDataView view(rifx);
    ContentRecognizerResourceInterchangeFileFormat r(view);
    EXPECT_TRUE(r.verify());
    EXPECT_EQ(r.getSize(), 1008u);
    Bytes rifz = rifx;
    rifz[3] = 'Z';
    MemoryDataView other(rifz);
    EXPECT_FALSE(ContentRecognizerResourceInterchangeFileFormat(other).verify());
}

TEST(ContentRecognizers, AnOpenDmlAviReachesToItsLastExtensionChunk)
{
    // An AVI over 1 GiB goes on in "RIFF" chunks of form "AVIX"; each is counted while
    // it lies wholly in the data and within the type's largest size.
    auto append = [](Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); };
    auto riff = [](const char* form, std::uint32_t bodySize) {
        Bytes b;
        putText(b, 0, "RIFF");
        putLE32(b, 4, bodySize + 4);
        putText(b, 8, form);
        b.resize(12 + bodySize, 0x33);
        return b;
    };
    auto sizeOf = [](const Bytes& bytes) {
        MemoryDataView view(bytes, 1);
        ContentRecognizerResourceInterchangeFileFormat r(view);
        EXPECT_TRUE(r.verify());
        return r.getSize();
    };
    const Bytes first = riff("AVI ", 1000);
    const Bytes odd = riff("AVIX", 301); // padded to an even length
    const Bytes second = riff("AVIX", 500);
    Bytes file = first;
    append(file, odd);
    file.push_back(0);
    append(file, second);
    Bytes onMedium = file;
    append(onMedium, Bytes(100, 0x44));
    EXPECT_EQ(sizeOf(onMedium), file.size());

    // A plain AVI, an AVIX chunk cut short by the end of the data, and a chunk of
    // another form end the file after what came before.
    Bytes plain = first;
    append(plain, Bytes(50, 0));
    EXPECT_EQ(sizeOf(plain), first.size());
    Bytes cut = first;
    append(cut, second);
    cut.resize(cut.size() - 1);
    EXPECT_EQ(sizeOf(cut), first.size());
    Bytes wave = first;
    append(wave, riff("WAVE", 100));
    EXPECT_EQ(sizeOf(wave), first.size());
    // A WAVE file followed by AVIX chunks is not extended.
    Bytes sound = riff("WAVE", 100);
    append(sound, second);
    EXPECT_EQ(sizeOf(sound), 112u);
}

TEST(RIFFRecognizer, TheChunksProveTheDeclaredSize)
{
    // "fmt " of 16 bytes, "data" of 101 bytes and its pad byte, then what the case puts.
    const auto wave = [](std::uint32_t declared, const char* third, std::size_t total, std::uint32_t thirdLength = 8) {
        Bytes b;
        putText(b, 0, "RIFF");
        putLE32(b, 4, declared);
        putText(b, 8, "WAVE");
        putText(b, 12, "fmt ");
        putLE32(b, 16, 16);
        putText(b, 36, "data");
        putLE32(b, 40, 101);
        putText(b, 146, third);
        putLE32(b, 150, thirdLength);
        b.resize(total, 0x5A);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"chunks fill the declared size", wave(146 + 16 - 8, "LIST", 4096), 162},
        // The file was cut after the data chunk and other data follows.
        {"no chunk after the data chunk", wave(100000, "\xFF\x01\x02\x03", 4096), 146},
        // The declared size and the last chunk reach past the medium's end.
        {"size past the medium", wave(0xFFFFFF00, "JUNK", 160, 100000), 146},
        // A data chunk whose size runs past the declared end (a writer that left it open):
        // the declared size stands.
        {"chunk past the declared size", wave(120, "JUNK", 4096), 128},
    };
    for (const Case& c : cases) {
        MemoryDataView view(c.bytes);
        ContentRecognizerResourceInterchangeFileFormat r(view);
        ASSERT_TRUE(r.verify()) << c.name;
        EXPECT_EQ(r.getSize(), c.size) << c.name;
    }
    // A form type that is no four-character code is no RIFF file.
    Bytes noise = wave(1000, "JUNK", 4096);
    noise[9] = 0x01;
    MemoryDataView view(noise);
    EXPECT_FALSE(ContentRecognizerResourceInterchangeFileFormat(view).verify());
}

namespace {

// packets of size bytes with the sync byte at start + n × size.
Bytes transportStream(std::size_t packets, std::size_t size, std::size_t start, std::size_t total)
{
    Bytes b(total, 0x00);
    for (std::size_t n = 0; n < packets; ++n)
        b[start + n * size] = 0x47;
    return b;
}

} // namespace

TEST(MTSRecognizer, FindsPacketSizeAndStartAndCountsThePackets)
{
    {
        MemoryDataView view(transportStream(1000, 188, 0, 188 * 1000 + 4096));
        ContentRecognizerMTS r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 188000u);
    }
    {
        // The size without a verify first: getSize verifies itself.
        MemoryDataView view(transportStream(5000, 188, 0, 188 * 5000 + 4096));
        EXPECT_EQ(ContentRecognizerMTS(view).getSize(), 188u * 5000);
    }
    {
        MemoryDataView view(transportStream(300, 192, 4, 192 * 300 + 4096));
        ContentRecognizerMTS r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), 192u * 300);
    }
    {
        // Plain 188-byte packets whose first sync byte stands 4 bytes on.
        MemoryDataView view(transportStream(300, 188, 4, 188 * 300 + 4096));
        ContentRecognizerMTS r(view);
        EXPECT_FALSE(r.verify());
        EXPECT_EQ(r.getSize(), 0u);
    }
    {
        Bytes b = transportStream(1000, 188, 0, 188 * 1000 + 4096);
        b[31 * 188] = 0; // the 32nd packet lacks its sync byte
        MemoryDataView view(b);
        EXPECT_FALSE(ContentRecognizerMTS(view).verify());
        // 32 packets are a stream: a short clip is a file.
        MemoryDataView shortView(transportStream(32, 188, 0, 188 * 32 + 4096));
        EXPECT_EQ(ContentRecognizerMTS(shortView).getSize(), 188u * 32);
    }
    {
        // Other data after the stream whose bytes meet the packet stride further on, or
        // another stream there: the file ends at its own last packet.
        Bytes b = transportStream(1000, 188, 0, 188 * 6000);
        b[(200 + 2048) * 188] = 0x47;
        Bytes next = transportStream(3000, 188, 0, 188 * 3000);
        std::copy(next.begin(), next.end(), b.begin() + 188 * 2600);
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerMTS(view).getSize(), 188u * 1000);
    }
    {
        // A short stream of 40 packets, as a second of low-rate video makes.
        MemoryDataView view(transportStream(40, 188, 0, 188 * 40 + 4096));
        EXPECT_EQ(ContentRecognizerMTS(view).getSize(), 188u * 40);
    }
    {
        // After the stream, other data holds a sync byte just where the first probe
        // lands: one byte by chance does not carry the stream on.
        Bytes b = transportStream(300, 188, 0, 188 * 2400);
        b[(31 + 2048) * 188] = 0x47;
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerMTS(view).getSize(), 188u * 300);
    }
    {
        // No sync byte 188 to 207 bytes on: no packet size.
        Bytes b(4096, 0);
        b[0] = 0x47;
        MemoryDataView view(b);
        ContentRecognizerMTS r(view);
        EXPECT_FALSE(r.verify());
        EXPECT_EQ(r.getSize(), 0u);
    }
    {
        // A stream that runs to the end of the view ends where reads fail.
        MemoryDataView view(transportStream(2500, 188, 0, 188 * 2500));
        EXPECT_EQ(ContentRecognizerMTS(view).getSize(), 188u * 2500);
    }
}

// The screen runs before any recognizer is made: it may refuse only what verify refuses.
TEST(MTSRecognizer, ScreenRefusesOnlyWhatVerifyRefuses)
{
    struct Case {
        std::size_t size;
        std::size_t start;
        bool passes;
    };
    const Case streams[] = {
        {188, 0, true},  {192, 4, true},  {204, 0, true}, {207, 0, true},
        {208, 0, false}, {188, 4, false}, {207, 4, true},
    };
    for (const Case& c : streams) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.start);
        const Bytes b = transportStream(300, c.size, c.start, c.size * 300 + 4096);
        EXPECT_EQ(ContentRecognizerMTS::mayStartWith(b.data()), c.passes);
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerMTS(view).verify(), c.passes);
    }
    // Heads full of sync bytes at random places: whatever verify accepts passes the screen.
    std::mt19937 random(47);
    int accepted = 0;
    for (int round = 0; round < 800; ++round) {
        Bytes b(4 + 205 * (188 + 23) + 512, 0);
        for (auto& byte : b)
            byte = random() % 8 == 0 ? 0x47 : static_cast<std::uint8_t>(random());
        for (std::size_t n = 1; n < 205; ++n) // a stream behind the head, often matching
            b[(round % 2 ? 4 : 0) + n * (188 + round % 24)] = 0x47;
        MemoryDataView view(b);
        const bool verified = ContentRecognizerMTS(view).verify();
        accepted += verified;
        if (verified) {
            EXPECT_TRUE(ContentRecognizerMTS::mayStartWith(b.data())) << round;
        }
    }
    EXPECT_GT(accepted, 20); // the property was put to the test
}

TEST(MIDIRecognizer, HeaderAndTrackChunks)
{
    Bytes b;
    putText(b, 0, "MThd");
    putBE32(b, 4, 6);
    putBE16(b, 8, 1);
    putBE16(b, 10, 0);
    b.resize(512, 0);
    {
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerMusicalInstrumentDigitalInterface(view).getSize(), 14u);
    }
    putBE16(b, 10, 2);
    putText(b, 14, "MTrk");
    putBE32(b, 18, 100);
    putText(b, 122, "MTrk");
    putBE32(b, 126, 200);
    {
        MemoryDataView view(b);
        ContentRecognizerMusicalInstrumentDigitalInterface r(view);
        EXPECT_EQ(r.getSize(), 330u);
        EXPECT_EQ(r.getFileType(), 89u);
    }
    // Three tracks declared, two present: the walk ends at the first non-track chunk.
    putBE16(b, 10, 3);
    MemoryDataView view(b);
    EXPECT_EQ(ContentRecognizerMusicalInstrumentDigitalInterface(view).getSize(), 330u);
}

namespace {

Bytes tarHeader(const std::string& name, std::uint64_t size)
{
    Bytes b(512, 0);
    putText(b, 0, name);
    putText(b, 100, std::string("0000644") + '\0');
    putText(b, 108, std::string("0001750") + '\0');
    putText(b, 116, std::string("0001750") + '\0');
    char field[13];
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
    putText(b, 124, std::string(field) + '\0');
    putText(b, 136, std::string("14712345670") + '\0');
    putText(b, 148, "0012345");
    b[155] = ' ';
    b[156] = '0';
    putText(b, 257, "ustar");
    putText(b, 263, "00");
    return b;
}

} // namespace

TEST(TARRecognizer, HeaderFieldRules)
{
    {
        MemoryDataView view(tarHeader("a.txt", 1000));
        ContentRecognizerTapeArchive r(view);
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.readHeader(0), 1000);
    }
    {
        Bytes b = tarHeader("a.txt", 1000);
        putText(b, 100, std::string("06a4") + '\0');
        MemoryDataView view(b);
        EXPECT_FALSE(ContentRecognizerTapeArchive(view).verify());
    }
    {
        // Leading spaces end a field for the digit rule, and the octal reading skips them.
        Bytes b = tarHeader("a.txt", 0);
        putText(b, 124, "      1750 ");
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).readHeader(0), 1000);
    }
    {
        // A size field of twelve digits runs on into the next field, as strtol reads it,
        // and saturates.
        Bytes b = tarHeader("a.txt", 0);
        putText(b, 124, "777777777777");
        putText(b, 136, "77777777777");
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).readHeader(0), 2147483647);
    }
}

TEST(TARRecognizer, WalkEndsAtTheFirstBlockThatIsNoHeader)
{
    Bytes b = tarHeader("a.txt", 1000);
    b.resize(512 + 1024, 'x');
    std::mt19937 random(7);
    for (int i = 0; i < 512; ++i)
        b.push_back(static_cast<std::uint8_t>('A' + random() % 26));
    b.resize(8192, 0);
    {
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).getSize(), 1536u);
    }
}

TEST(TARRecognizer, EndsAtTheEndOfArchiveMarkerAndItsRecordPadding)
{
    // One 1000-byte member, the two zero blocks of the end marker, then the zero blocks
    // that fill the 10240-byte record, then free space that is zeros as well.
    Bytes member = tarHeader("a.txt", 1000);
    member.resize(512 + 1024, 'x');
    Bytes b = member;
    b.resize(10240 * 3, 0);
    {
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).getSize(), 10240u);
    }
    // Other data inside the padding ends the archive at the zero block before it.
    b[8192] = 0xFF;
    {
        MemoryDataView view(b);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).getSize(), 8192u);
    }
    // The marker alone at the end of the view.
    Bytes shortView = member;
    shortView.resize(member.size() + 1024, 0);
    {
        MemoryDataView view(shortView);
        EXPECT_EQ(ContentRecognizerTapeArchive(view).getSize(), member.size() + 1024);
    }
    // A single zero block between two members is passed over as an empty header.
    Bytes two = member;
    two.resize(two.size() + 512, 0);
    const Bytes second = tarHeader("b.txt", 0);
    two.insert(two.end(), second.begin(), second.end());
    two.resize(two.size() + 1024, 0);
    MemoryDataView view(two);
    EXPECT_EQ(ContentRecognizerTapeArchive(view).getSize(), two.size());
}

TEST(RTFRecognizer, BracesEscapesTrailerAndHighBytes)
{
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"{\\rtf1 x}", 9},        {std::string("{\\rtf1 x}\r\n", 11) + '\0', 12},
        {"{\\rtf1 \\} x}", 12},   {"{\\rtf1 {\\b bold} x}tail", 19},
        {"{\\rtf1 caf\xE9}", 10},
    };
    for (const Case& c : cases) {
        Bytes b(c.text.begin(), c.text.end());
        b.resize(2048, ' ');
        MemoryDataView view(b);
        ContentRecognizerRTF r(view);
        EXPECT_EQ(r.getSize(), c.expected) << c.text;
        EXPECT_EQ(r.getFileType(), 99u);
    }
    // A group that spans several 512-byte windows.
    std::string longText = "{\\rtf1 " + std::string(1500, 'a') + "}";
    Bytes b(longText.begin(), longText.end());
    b.resize(4096, ' ');
    MemoryDataView view(b);
    EXPECT_EQ(ContentRecognizerRTF(view).getSize(), longText.size());
}

TEST(CHMAndCabinetRecognizers, SizesFromTheHeaders)
{
    Bytes chm;
    putText(chm, 0, "ITSF");
    putLE64(chm, 56, 0x60);
    putLE64(chm, 0x68, 123456);
    chm.resize(512, 0);
    {
        MemoryDataView view(chm);
        ContentRecognizerCHM r(view);
        EXPECT_EQ(r.getSize(), 123456u);
        EXPECT_EQ(r.getFileType(), 101u);
    }
    putLE64(chm, 56, ~std::uint64_t{0} - 4);
    {
        MemoryDataView view(chm);
        EXPECT_EQ(ContentRecognizerCHM(view).getSize(), 0u);
    }
    Bytes cab = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
    putLE32(cab, 8, 4096);
    cab.resize(512, 0);
    MemoryDataView view(cab);
    ContentRecognizerCabinet r(view);
    EXPECT_EQ(r.getSize(), 4096u);
    EXPECT_EQ(r.getFileType(), 86u);
}
