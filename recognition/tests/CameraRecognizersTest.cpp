// Recognizers of camera formats (Phase One, Sinar IA, Fujifilm RAF, Minolta MRW, Foveon
// X3F, Nikon NDF, Kodak CommonInfo and DC2) and a table of what every recognizer of the
// still and camera formats refuses.
#include "recognition/src/ContentRecognizers/ContentRecognizerAppleQuickTake.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCanonCRW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFoveonX3F.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFujifilmRAF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerIconCursor.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerKodakCommonInfoRAW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerKodakDC2.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMinoltaMRW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerNikonNDF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPaintShopPro.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPhaseOneRawTIF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerSinarIA.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerWindowsMetaFile.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Asks for the size without calling verify first, so the result rests on getSize alone. Sizes come
// from header fields and may lie far beyond the bytes given, which lets short fixtures stand for
// large files.
template <class R>
std::uint64_t sizeOf(const Bytes& bytes, std::uint32_t unitSize = 512)
{
    MemoryDataView view(bytes, unitSize);
    R recognizer(view);
    return recognizer.getSize();
}

template <class R>
bool verifies(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    R recognizer(view);
    return recognizer.verify();
}

Bytes phaseOneHeader(bool littleEndian, std::uint32_t directory, std::uint32_t count)
{
    // The directory offset is stored at 8 and the entry count at that offset, both in the byte
    // order the mark announces. The directory has to leave room for the count within these 2048
    // bytes.
    Bytes b(2048, 0x20);
    putText(b, 0, littleEndian ? "IIIICwaR" : "MMMMRaw!");
    if (littleEndian) {
        putLE32(b, 8, directory);
        putLE32(b, directory, count);
    } else {
        putBE32(b, 8, directory);
        putBE32(b, directory, count);
    }
    return b;
}

// By default the directory starts at 12, straight after the three header fields.
Bytes sinarHeader(std::uint32_t count, std::uint32_t directory = 12)
{
    Bytes b(1024, 0);
    putText(b, 0, "PWAD");
    putLE32(b, 4, count);
    putLE32(b, 8, directory);
    return b;
}

Bytes rafHeader(std::uint32_t rawOffset, std::uint32_t rawLength, std::uint32_t extra, bool jpegAt)
{
    Bytes b(1024, 0);
    putText(b, 0, "FUJIFILMCCD-RAW 0201FF383501");
    putBE32(b, 100, rawOffset);
    putBE32(b, 104, rawLength);
    putBE32(b, 132, extra);
    // The three bytes at 120 decide whether the length at 132 counts towards the file size, so the
    // flag switches between the two ways of computing it.
    if (jpegAt) {
        b[120] = 0xFF;
        b[121] = 0xD8;
        b[122] = 0xFF;
    }
    return b;
}

} // namespace

TEST(PhaseOneRecognizer, DirectoryEndInBothByteOrders)
{
    EXPECT_TRUE(verifies<ContentRecognizerPhaseOneRawTIF>(phaseOneHeader(true, 1000, 10)));
    // The end is the directory offset plus 8 plus 16 bytes per entry: 1000 + 8 + 10 * 16 = 1168.
    EXPECT_EQ(sizeOf<ContentRecognizerPhaseOneRawTIF>(phaseOneHeader(true, 1000, 10)), 1168u);
    EXPECT_EQ(sizeOf<ContentRecognizerPhaseOneRawTIF>(phaseOneHeader(false, 1000, 512)), 1000u + 8 + 512 * 16);
    // 512 entries are the most accepted, as the line above shows; with one more, both verify and
    // getSize refuse.
    EXPECT_FALSE(verifies<ContentRecognizerPhaseOneRawTIF>(phaseOneHeader(true, 1000, 513)));
    EXPECT_EQ(sizeOf<ContentRecognizerPhaseOneRawTIF>(phaseOneHeader(true, 1000, 513)), 0u);
}

TEST(SinarIARecognizer, FurthestBlockOfTheDirectory)
{
    Bytes b = sinarHeader(3, 100);
    // The block that reaches furthest is neither the first nor the last: the ends are 600, 7000
    // and 1050, so the size must be their maximum and not the end of the last entry.
    const std::uint32_t blocks[3][2] = {{500, 100}, {2000, 5000}, {1000, 50}};
    for (std::size_t i = 0; i < 3; ++i) {
        putLE32(b, 100 + 16 * i, blocks[i][0]);
        putLE32(b, 104 + 16 * i, blocks[i][1]);
        putText(b, 108 + 16 * i, "BLOCKxyz");
    }
    EXPECT_TRUE(verifies<ContentRecognizerSinarIA>(b));
    EXPECT_EQ(sizeOf<ContentRecognizerSinarIA>(b), 7000u);
    // A block near the top of the 32-bit range does not wrap into a short file.
    putLE32(b, 116, 0xFFFFFF00u);
    // Offsets 116 and 120 are the offset and length of the second entry. The sum 0xFFFFFF00 +
    // 0x200 needs 33 bits; in 32 bits it would wrap to 0x100 and the third block's end, 1050,
    // would win.
    putLE32(b, 120, 0x200);
    EXPECT_EQ(sizeOf<ContentRecognizerSinarIA>(b), 0x100000100u);
}

TEST(FujifilmRAFRecognizer, RawDataEndAndTheBlockAfterIt)
{
    // Without the marker at 120 the extra block is added: 38408 + 22 + 22 = 38452. With it the
    // size stops at the raw data, 38430.
    EXPECT_EQ(sizeOf<ContentRecognizerFujifilmRAF>(rafHeader(38408, 22, 22, false)), 38452u);
    EXPECT_EQ(sizeOf<ContentRecognizerFujifilmRAF>(rafHeader(38408, 22, 22, true)), 38430u);
    // Two 32-bit maxima add up to 0x1FFFFFFFE, so the sum must be formed in 64 bits.
    EXPECT_EQ(sizeOf<ContentRecognizerFujifilmRAF>(rafHeader(0xFFFFFFFFu, 0xFFFFFFFFu, 0, true)), 0x1FFFFFFFEull);
}

TEST(MinoltaMRWRecognizer, HeaderAndPackedRawData)
{
    Bytes b(64, 0);
    // The length is passed explicitly because the text starts with a zero byte, at which a plain C
    // string would end.
    putText(b, 0, std::string("\0MRM", 4));
    putBE32(b, 4, 0x0A0C);
    putBE16(b, 24, 2456);
    putBE16(b, 26, 3272);
    b[32] = 12;
    // The size is the bits of the packed pixels rounded up to bytes, plus the value at 4, plus 8:
    // 12 * 2456 * 3272 / 8 = 12054048, and with 2572 + 8 it is 12056628.
    EXPECT_EQ(sizeOf<ContentRecognizerMinoltaMRW>(b), (12ull * 2456 * 3272 + 7) / 8 + 0x0A0C + 8);
    putBE16(b, 24, 0xFFFF);
    putBE16(b, 26, 0xFFFF);
    b[32] = 0xFF;
    // The product is close to 1.1 * 10^12 and needs 64 bits. It also leaves a remainder of 7 when
    // divided by 8, so the rounding up matters here, unlike in the case above.
    EXPECT_EQ(sizeOf<ContentRecognizerMinoltaMRW>(b), (255ull * 65535 * 65535 + 7) / 8 + 0x0A0C + 8);
}

TEST(FoveonX3FRecognizer, DirectoryWhoseOffsetFollowsIt)
{
    Bytes b(4096, 0x11);
    putText(b, 0, "FOVb");
    putText(b, 1000, "SECd");
    // A marker is confirmed by its own position stored as a little-endian number after it: 1000 is
    // found at 1300, within 512 bytes, and the file ends after those four bytes, at 1304.
    putLE32(b, 1300, 1000);
    EXPECT_EQ(sizeOf<ContentRecognizerFoveonX3F>(b), 1304u);
    // A marker whose offset does not follow within 512 bytes falls back to just after
    // the last marker.
    Bytes lost = b;
    putLE32(lost, 1300, 0);
    putText(lost, 2500, "SECd");
    // Both markers are now unconfirmed, so the last one decides: 2500 + 4 = 2504.
    EXPECT_EQ(sizeOf<ContentRecognizerFoveonX3F>(lost), 2504u);
    // The first marker that its offset follows wins.
    Bytes two = lost;
    putLE32(two, 2600, 2500);
    // The marker at 1000 is still unconfirmed, so the search has to go on past it to the one at
    // 2500, whose offset ends at 2604.
    EXPECT_EQ(sizeOf<ContentRecognizerFoveonX3F>(two), 2604u);
    Bytes none(4096, 0x11);
    putText(none, 0, "FOVb");
    EXPECT_EQ(sizeOf<ContentRecognizerFoveonX3F>(none), 0u);
}

TEST(NikonNDFRecognizer, EndOfImageAfterTheFirstSegment)
{
    Bytes b(4096, 0x11);
    putText(b, 0, "NDF0");
    putBE16(b, 4, 200);
    b[100] = 0xFF; // inside the first segment: not searched
    b[101] = 0xD9;
    b[3000] = 0xFF;
    b[3001] = 0xD9;
    EXPECT_EQ(sizeOf<ContentRecognizerNikonNDF>(b), 3002u);
    // With the later marker gone, the FF D9 at 100 is still there but lies within the first 200
    // bytes, so the size is 0 and not 102.
    b[3001] = 0xD8;
    EXPECT_EQ(sizeOf<ContentRecognizerNikonNDF>(b), 0u);
}

TEST(KodakRecognizers, CommonInfoAndDC2Lengths)
{
    Bytes kodak(256, 0);
    putText(kodak, 0, "KodakCommonInfo ");
    putLE16(kodak, 84, 512);
    putLE16(kodak, 88, 1000);
    putLE16(kodak, 90, 800);
    // The value at 84 plus the product of those at 88 and 90: 512 + 1000 * 800 = 800512.
    EXPECT_EQ(sizeOf<ContentRecognizerKodakCommonInfoRAW>(kodak), 800512u);
    // The largest values: far above the type's maximum, never a wrapped small length.
    putLE16(kodak, 84, 0xFFFF);
    putLE16(kodak, 88, 0xFFFF);
    putLE16(kodak, 90, 0xFFFF);
    // This is 4294901760, which fits an unsigned 32-bit number but not a signed one. The ull
    // suffixes keep the expected value itself from overflowing int.
    EXPECT_EQ(sizeOf<ContentRecognizerKodakCommonInfoRAW>(kodak), 0xFFFFull + 0xFFFFull * 0xFFFF);

    Bytes dc2(64, 0);
    const std::uint8_t start[] = {0x01, 0x20, 0x0D, 0x00, 0x01, 0x00};
    std::copy(std::begin(start), std::end(start), dc2.begin());
    putLE32(dc2, 6, 124928);
    dc2[28] = 0xFF;
    dc2[29] = 0xFF;
    EXPECT_TRUE(verifies<ContentRecognizerKodakDC2>(dc2));
    // The length at offset 6 is taken as it stands, though the fixture has only 64 bytes.
    EXPECT_EQ(sizeOf<ContentRecognizerKodakDC2>(dc2), 124928u);
}

// Every recognizer of these formats, given data that carries its signature but not its
// structure, refuses: verify answers false, or the size is 0, or a read past the data
// throws (the analyzer then drops the candidate).
TEST(StillAndCameraRecognizers, RefuseWhatIsNotTheirFormat)
{
    enum class Outcome { refused, thrown };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ContentRecognizer>(Utils::DataView&)> create;
        Bytes bytes;
        Outcome outcome;
        // Says whether verify runs before getSize for this case. It is set where the refusal is to
        // be tested in the order the analyzer uses for such types.
        bool verified = false;
    };
    const auto make = [](auto factory) {
        return std::function<std::unique_ptr<ContentRecognizer>(Utils::DataView&)>(factory);
    };
    Bytes icoBadType = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
    icoBadType.resize(64, 0);
    icoBadType[2] = 0x03;
    Bytes icoInsideDirectory = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
    icoInsideDirectory.resize(64, 0);
    // Offset 18 is where the only directory entry keeps its image position. The directory ends at
    // 6 + 16 = 22, so an image at 10 would overlap it.
    putLE32(icoInsideDirectory, 6 + 12, 10);
    Bytes wmfNoSignature(128, 0);
    putLE32(wmfNoSignature, 0, 1);
    putLE32(wmfNoSignature, 4, 88);
    Bytes pspWrong(64, 0);
    putText(pspWrong, 0, "Paint Shop Pro Image File\r\n");
    Bytes qtk(64, 0);
    putText(qtk, 0, "qktj");
    Bytes crwNoCanon(4096, 0);
    putText(crwNoCanon, 0, "II");
    putLE32(crwNoCanon, 2, 26);
    putText(crwNoCanon, 6, "HEAPCCDR");
    // Differs from the case before only by the "Canon" text, which moves the outcome from a
    // refusal to an exception: the recognizer now goes on to look for a directory and reads past
    // the data.
    Bytes crwNoDirectory = crwNoCanon;
    putText(crwNoDirectory, 2000, "Canon");
    Bytes x3fNoDirectory(2048, 0);
    putText(x3fNoDirectory, 0, "FOVb");
    Bytes ndfNoEnd(2048, 0);
    putText(ndfNoEnd, 0, "NDF0");
    Bytes dc2Unmarked(64, 0);
    dc2Unmarked[0] = 0x01;
    dc2Unmarked[1] = 0x20;
    // Byte 29 stays 0, so only half of the FF FF pair used in the DC2 test above is present.
    dc2Unmarked[28] = 0xFF;
    Bytes phaseOneMark = phaseOneHeader(true, 100, 1);
    // Only the case of one letter changes, here and in the big-endian mark below, so the
    // comparison has to be exact.
    phaseOneMark[7] = 'r';
    Bytes phaseOneBigMark = phaseOneHeader(false, 100, 1);
    phaseOneBigMark[4] = 'r';
    // The data ends at 100, just where the raw data offset would begin, so reading that field
    // throws.
    Bytes rafShort(100, 0);
    putText(rafShort, 0, "FUJIFILMCCD-RAW ");
    // Ends before the fields at 24, 26 and 32 that the size is computed from.
    Bytes mrwShort(20, 0);

    const Case cases[] = {
        {"icon of type 3", make(&ContentRecognizerIconCursor::create), icoBadType, Outcome::refused},
        {"icon image inside its directory", make(&ContentRecognizerIconCursor::create), icoInsideDirectory, Outcome::refused},
        {"enhanced metafile without EMF", make(&ContentRecognizerWindowsMetaFile::create), wmfNoSignature, Outcome::refused},
        {"PSP with CR LF", make(&ContentRecognizerPaintShopPro::create), pspWrong, Outcome::refused},
        {"QuickTake qktj", make(&ContentRecognizerAppleQuickTake::create), qtk, Outcome::refused},
        {"CRW without Canon", make(&ContentRecognizerCanonCRW::create), crwNoCanon, Outcome::refused},
        {"CRW without a directory", make(&ContentRecognizerCanonCRW::create), crwNoDirectory, Outcome::thrown},
        {"X3F without SECd", make(&ContentRecognizerFoveonX3F::create), x3fNoDirectory, Outcome::refused},
        {"NDF without FF D9", make(&ContentRecognizerNikonNDF::create), ndfNoEnd, Outcome::refused},
        {"DC2 with FF 00", make(&ContentRecognizerKodakDC2::create), dc2Unmarked, Outcome::refused, true},
        {"Phase One without waR", make(&ContentRecognizerPhaseOneRawTIF::create), phaseOneMark, Outcome::refused, true},
        {"Phase One without Raw", make(&ContentRecognizerPhaseOneRawTIF::create), phaseOneBigMark, Outcome::refused, true},
        {"Phase One with 513 entries", make(&ContentRecognizerPhaseOneRawTIF::create), phaseOneHeader(true, 100, 513), Outcome::refused, true},
        {"Sinar IA with 0 entries", make(&ContentRecognizerSinarIA::create), sinarHeader(0), Outcome::refused, true},
        {"Sinar IA with 33 entries", make(&ContentRecognizerSinarIA::create), sinarHeader(33), Outcome::refused, true},
        {"RAF too short", make(&ContentRecognizerFujifilmRAF::create), rafShort, Outcome::thrown},
        {"MRW too short", make(&ContentRecognizerMinoltaMRW::create), mrwShort, Outcome::thrown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a larger unit, a read past a short fixture might not throw, and the cases that
        // expect an exception depend on it.
        MemoryDataView view(c.bytes, 1); // exactly these bytes, nothing after them
        const auto recognizer = c.create(view);
        // The analyzer calls verify only for types that are verified first.
        const auto attempt = [&] {
            // A failed verify is turned into size 0, so both ways of refusing meet in the same
            // check below, and an exception from either call counts as thrown.
            if (c.verified && !recognizer->verify())
                return std::uint64_t{0};
            return recognizer->getSize();
        };
        if (c.outcome == Outcome::thrown)
            EXPECT_THROW(attempt(), Utils::DataAccessError);
        else
            EXPECT_EQ(attempt(), 0u);
    }
}
