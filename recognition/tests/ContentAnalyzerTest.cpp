// The content analyzer over crafted images.
#include "testsupport/SettledFind.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "testsupport/FileBytes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Prerequisites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> linesEndingWith(const LogCapture& log, const std::string& tail)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        if (endsWith(line, tail))
            found.push_back(line);
    return found;
}

bool logHas(const LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A view that refuses every read touching [from, to).
class HoleDataView : public MemoryDataView {
public:
    HoleDataView(Bytes bytes, std::uint64_t from, std::uint64_t to)
        : MemoryDataView(std::move(bytes)), m_from(from), m_to(to)
    {
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset < m_to && offset + size > m_from)
            return nullptr;
        return MemoryDataView::getData(offset, size);
    }

private:
    std::uint64_t m_from;
    std::uint64_t m_to;
};

// A view whose n-th read raises the cancel flag and is served nothing: a stop that arrives
// from another thread while the analyzer reads, after its last look at the flag.
class StoppingView : public MemoryDataView {
public:
    StoppingView(Bytes bytes, std::atomic<bool>& flag, std::uint64_t stopAt)
        : MemoryDataView(std::move(bytes)), m_flag(flag), m_stopAt(stopAt)
    {
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (++m_count == m_stopAt) {
            m_flag.store(true);
            return nullptr;
        }
        return MemoryDataView::getData(offset, size);
    }
    std::uint64_t count() const { return m_count; }

private:
    std::atomic<bool>& m_flag;
    std::uint64_t m_stopAt;
    std::uint64_t m_count = 0;
};

} // namespace

TEST(ContentAnalyzer, RunStatesAndArgumentChecks)
{
    ContentAnalyzer analyzer;
    MemoryDataView view(Bytes(4096, 0));
    EXPECT_FALSE(analyzer.isActive());
    EXPECT_FALSE(analyzer.isFinished());
    EXPECT_EQ(analyzer.step(), Utils::resInactive);
    EXPECT_EQ(analyzer.stop(), Utils::resInactive);
    EXPECT_EQ(analyzer.getScannedBytes(), 0u);

    MemoryDataView empty(Bytes{});
    EXPECT_EQ(analyzer.start(empty, 1, 0, 512), Utils::resInvalidParameter);
    EXPECT_EQ(analyzer.start(view, 8, 512, 512), Utils::resInvalidParameter); // begin = unit size
    EXPECT_EQ(analyzer.start(view, 8, 10, 9), Utils::resInvalidParameter);
    EXPECT_EQ(analyzer.start(view, 8, 0, 513), Utils::resInvalidParameter);
    EXPECT_EQ(analyzer.start(view, ~std::uint64_t{0}, 0, 512), Utils::resInvalidParameter);
    EXPECT_FALSE(analyzer.isActive());

    ASSERT_EQ(analyzer.start(view, 8, 0, 512), Utils::resOK); // end = unit size is valid
    EXPECT_TRUE(analyzer.isActive());
    EXPECT_EQ(analyzer.getBlockCount(), 8u);
    EXPECT_EQ(analyzer.start(view, 2, 0, 512), Utils::resActive);
    EXPECT_EQ(analyzer.getBlockCount(), 8u); // the first run is untouched
    EXPECT_EQ(analyzer.setOverlapping(false), Utils::resActive);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(analyzer.getPosition(), static_cast<std::uint64_t>(i));
        EXPECT_FALSE(analyzer.isFinished());
        EXPECT_EQ(analyzer.step(), Utils::resOK);
    }
    EXPECT_TRUE(analyzer.isFinished());
    EXPECT_EQ(analyzer.getScannedBytes(), 4096u);
    EXPECT_EQ(analyzer.step(), Utils::resOK); // past the end: nothing happens
    EXPECT_EQ(analyzer.getPosition(), 8u);
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    EXPECT_FALSE(analyzer.isActive());
    EXPECT_EQ(analyzer.setOverlapping(false), Utils::resOK);
    // An empty offset range advances block by block without examining anything.
    Bytes withFile(4096, 0);
    putBitmap(withFile, 512, 600);
    MemoryDataView fileView(withFile);
    ASSERT_EQ(analyzer.start(fileView, 8, 0, 0), Utils::resOK);
    EXPECT_TRUE(runToEnd(analyzer).empty());
    EXPECT_EQ(analyzer.getPosition(), 8u);
}

TEST(ContentAnalyzer, FindsEachFileWithTypeAndRangeInPositionOrder)
{
    Bytes image(64 * 1024, 0);
    putPng(image, 1024, 700);
    putBitmap(image, 4096, 2000);
    putMidi(image, 8192 + 77, 300); // not at a block start
    putWave(image, 12288, 5000);
    putBitmap(image, 20000, 512);
    MemoryDataView view(image);
    const std::vector<Find> expected = {
        {"Portable Network Graphics", 10, 1024, 1724},
        {"Windows Bitmap", 1, 4096, 6096},
        {"Musical Instrument Digital Interface", 89, 8269, 8569},
        {"Resource Interchange File Format", 58, 12288, 17288},
        {"Windows Bitmap", 1, 20000, 20512},
    };
    EXPECT_EQ(scan(view, true), expected);
    EXPECT_EQ(scan(view, false), expected);
}

TEST(ContentAnalyzer, OnlyTheOffsetsOfTheRangeAreExamined)
{
    Bytes image(4096, 0);
    putBitmap(image, 512, 600);
    putBitmap(image, 1024 + 100, 600);
    putBitmap(image, 2048 + 300, 600);
    MemoryDataView view(image);
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.start(view, 8, 0, 101), Utils::resOK);
    const std::vector<Find> expected = {{"Windows Bitmap", 1, 512, 1112}, {"Windows Bitmap", 1, 1124, 1724}};
    EXPECT_EQ(runToEnd(analyzer), expected);
}

TEST(ContentAnalyzer, NonOverlappingGoesOnAtTheEndOfAFindInsideTheBlock)
{
    // A 1000-byte file at 512 (end 1512): 513 to 1511 are skipped, the bitmap at 700
    // inside it among them; the block from 1024 goes on at 1512, so a file at 1514 that
    // follows the first one without alignment is found. The bitmap at 1536 lies inside
    // that one.
    Bytes image(8192, 0);
    putBitmap(image, 512, 1000);
    putBitmap(image, 700, 600);
    putMidi(image, 1514, 100);
    putBitmap(image, 1536, 600);
    MemoryDataView view(image);
    const std::vector<Find> overlapping = {{"Windows Bitmap", 1, 512, 1512},
                                           {"Windows Bitmap", 1, 700, 1300},
                                           {"Musical Instrument Digital Interface", 89, 1514, 1614},
                                           {"Windows Bitmap", 1, 1536, 2136}};
    const std::vector<Find> separate = {{"Windows Bitmap", 1, 512, 1512},
                                        {"Musical Instrument Digital Interface", 89, 1514, 1614}};
    EXPECT_EQ(scan(view, true), overlapping);
    EXPECT_EQ(scan(view, false), separate);
}

TEST(ContentAnalyzer, NonOverlappingExaminesTheBlockRestBeyondAShortFind)
{
    // A 100-byte file at 512 ends at 612: 612 to 1023 are examined, and so is everything
    // after the next find's end.
    Bytes image(8192, 0);
    putMidi(image, 512, 100);
    putBitmap(image, 700, 600);
    putBitmap(image, 1536, 600);
    MemoryDataView view(image);
    const std::vector<Find> all = {{"Musical Instrument Digital Interface", 89, 512, 612},
                                   {"Windows Bitmap", 1, 700, 1300},
                                   {"Windows Bitmap", 1, 1536, 2136}};
    EXPECT_EQ(scan(view, false), all);
    EXPECT_EQ(scan(view, true), all);
}

TEST(ContentAnalyzer, SizeOutsideTheLimitsIsLoggedAndTheNextCandidateTried)
{
    {
        Bytes image(4096, 0);
        putBitmap(image, 1024, 100);
        MemoryDataView view(image);
        LogCapture log;
        EXPECT_TRUE(scan(view).empty());
        EXPECT_EQ(linesEndingWith(log, "Calculated size 100 outside min/max range 512-134217728 of type Windows Bitmap")
                      .size(),
                  1u);
    }
    {
        // At one position a tape archive whose size is far too large and a bitmap: the
        // archive (a signature 257 bytes on) is tried first, refused, then the bitmap.
        Bytes image(8192, 0);
        putBitmap(image, 1024, 5000);
        for (const auto& [offset, text] :
             {std::pair{100, "0000644"}, std::pair{108, "0001750"}, std::pair{116, "0001750"},
              std::pair{124, "77777777777"}, std::pair{136, "14712345670"}, std::pair{148, "0012345"}})
            putText(image, 1024 + offset, text);
        putText(image, 1024 + 257, "ustar");
        MemoryDataView view(image);
        LogCapture log;
        const std::vector<Find> expected = {{"Windows Bitmap", 1, 1024, 6024}};
        EXPECT_EQ(scan(view), expected);
        EXPECT_EQ(linesEndingWith(log, "outside min/max range 512-1073741824 of type Tape Archive").size(), 1u);
    }
}

TEST(ContentAnalyzer, SizeZeroAndUnreadableCandidatesAreDroppedQuietlyOrWithAWarning)
{
    Bytes image(8192, 0);
    // A PNG whose second chunk type holds a digit: size 0, no log line.
    putPng(image, 512, 700);
    putText(image, 512 + 700 - 8, "IEN1");
    // A PNG whose first chunk claims to run far past the view: the walk cannot read on.
    putPng(image, 4096, 700);
    putBE32(image, 4096 + 8, 0x00100000);
    MemoryDataView view(image);
    LogCapture log;
    EXPECT_TRUE(scan(view).empty());
    EXPECT_FALSE(logHas(log, "Calculated size"));
    EXPECT_EQ(linesEndingWith(log, "DataAccessError [1048596,8]").size(), 1u);
}

TEST(ContentAnalyzer, TemporaryDisableLastsToTheEndOfTheFoundStream)
{
    // A transport stream at 1024 of 300 packets: every packet inside starts with the sync
    // byte too, but the type is disabled until the stream's end. At 1020 the signature
    // "47 four bytes on" matches, but plain 188-byte packets are not taken from there.
    Bytes image(64 * 1024, 0);
    for (std::size_t n = 0; n < 300; ++n)
        image[1024 + n * 188] = 0x47;
    const std::uint64_t end = 1024 + 300 * 188;
    MemoryDataView view(image);
    LogCapture log;
    const std::vector<Find> expected = {{"MPEG Transport Stream", 100, 1024, end}};
    EXPECT_EQ(scan(view, true), expected);
    EXPECT_EQ(linesEndingWith(log, "tempDisable MPEG Transport Stream until " + std::to_string(end)).size(), 1u);
    EXPECT_EQ(linesEndingWith(log, "reenable MPEG Transport Stream at " + std::to_string(end)).size(), 1u);
}

TEST(ContentAnalyzer, TimeCodedStreamIsTakenFromItsTimeCodeAndPlainOneFromItsSyncByte)
{
    // 192-byte packets with a 4-byte time code before each sync byte: found from the
    // time code. A plain stream of 188-byte packets: found at its first sync byte, not 4
    // bytes before it.
    Bytes image(256 * 1024, 0);
    for (std::size_t n = 0; n < 250; ++n)
        image[2048 + 4 + n * 192] = 0x47;
    for (std::size_t n = 0; n < 250; ++n)
        image[102400 + n * 188] = 0x47;
    MemoryDataView view(image);
    const std::vector<Find> expected = {{"MPEG Transport Stream", 100, 2048, 2048 + 250 * 192},
                                        {"MPEG Transport Stream", 100, 102400, 102400 + 250 * 188}};
    EXPECT_EQ(scan(view, true), expected);
    EXPECT_EQ(scan(view, false), expected);
}

TEST(ContentAnalyzer, FilesInRandomDataAreFoundAtEveryOffsetOfABlock)
{
    // The in-memory pass screens the positions of a block 64 at a time. Files placed in
    // random bytes at the first, last and inner positions of those windows, and of the
    // block, are each found at their exact start; so is a time-coded stream whose sync
    // byte (its signature, 4 bytes on) lies in the next window.
    Bytes image(96 * 1024);
    std::mt19937 random(2024);
    for (auto& byte : image)
        byte = static_cast<std::uint8_t>(random());
    const std::uint32_t offsets[] = {0, 1, 31, 32, 62, 63, 64, 65, 127, 128, 255, 256, 447, 448, 510, 511};
    std::vector<Find> expected;
    std::size_t block = 1;
    for (const std::uint32_t offset : offsets) {
        const std::size_t at = block * 2048 + offset;
        switch (block % 3) {
        case 0:
            putBitmap(image, at, 600);
            expected.push_back({"Windows Bitmap", 1, at, at + 600});
            break;
        case 1:
            putMidi(image, at, 300);
            expected.push_back({"Musical Instrument Digital Interface", 89, at, at + 300});
            break;
        default:
            putPng(image, at, 300);
            expected.push_back({"Portable Network Graphics", 10, at, at + 300});
            break;
        }
        ++block;
    }
    const std::size_t stream = block * 2048 + 60;
    for (std::size_t n = 0; n < 100; ++n)
        image[stream + 4 + n * 192] = 0x47;
    image[stream + 4 + 100 * 192] = 0x00; // the stream ends after 100 packets
    expected.push_back({"MPEG Transport Stream", 100, stream, stream + 100 * 192});
    MemoryDataView view(image);
    EXPECT_EQ(scan(view, true), expected);
    EXPECT_EQ(scan(view, false), expected);
}

TEST(ContentAnalyzer, FilesRightAfterRunsOfOneByteValueAreFoundAtTheirExactStart)
{
    // Runs of one byte value (zeroed space, erased flash) are passed over a stretch of
    // bytes at a time. A file that ends such a run at every place relative to those
    // stretches, and to the block's screen windows, is still found at its first byte.
    const std::uint8_t values[] = {0x00, 0xFF};
    for (const std::uint8_t value : values) {
        SCOPED_TRACE(static_cast<int>(value));
        Bytes image(160 * 1024, value);
        std::vector<Find> expected;
        std::size_t block = 1;
        for (std::uint32_t offset = 0; offset < 72; ++offset, ++block) {
            const std::size_t at = block * 2048 + 100 + offset;
            if (block % 2 == 0) {
                putPng(image, at, 300);
                expected.push_back({"Portable Network Graphics", 10, at, at + 300});
            } else {
                putBitmap(image, at, 600);
                expected.push_back({"Windows Bitmap", 1, at, at + 600});
            }
        }
        MemoryDataView view(image);
        EXPECT_EQ(scan(view, true), expected);
        EXPECT_EQ(scan(view, false), expected);
    }
}

TEST(ContentAnalyzer, ReenableHappensAtTheFirstExaminedPositionAtOrPastTheEnd)
{
    // Only block starts are examined: the stream ends inside a block, the type comes back
    // at the next block start.
    Bytes image(64 * 1024, 0);
    for (std::size_t n = 0; n < 300; ++n)
        image[1024 + n * 188] = 0x47;
    MemoryDataView view(image);
    LogCapture log;
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 1), Utils::resOK);
    EXPECT_EQ(runToEnd(analyzer).size(), 1u);
    const std::uint64_t end = 1024 + 300 * 188;
    const std::uint64_t nextBlock = (end + 511) / 512 * 512;
    EXPECT_EQ(linesEndingWith(log, "reenable MPEG Transport Stream at " + std::to_string(nextBlock)).size(), 1u);
}

TEST(ContentAnalyzer, StopDropsFindsAndDisablesAndTheNextRunStartsClean)
{
    Bytes image(64 * 1024, 0);
    for (std::size_t n = 0; n < 300; ++n)
        image[1024 + n * 188] = 0x47;
    putBitmap(image, 60000, 600);
    MemoryDataView view(image);
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 512), Utils::resOK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(analyzer.step(), Utils::resOK);
    ASSERT_EQ(analyzer.stop(), Utils::resOK);
    FoundContent found;
    EXPECT_FALSE(analyzer.popFound(found));

    // The next run finds everything afresh: nothing of the first run's finds or of its
    // disable of the stream's type is left.
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 512), Utils::resOK);
    const std::vector<Find> finds = runToEnd(analyzer);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].start, 1024u);
    EXPECT_EQ(finds[1].start, 60000u);
}

TEST(ContentAnalyzer, DisabledTypesAreLeftOutFromTheNextPositionOn)
{
    Bytes image(8192, 0);
    putBitmap(image, 512, 600);
    putBitmap(image, 4096, 600);
    MemoryDataView view(image);
    ContentAnalyzer analyzer;
    ContentType* bitmap = analyzer.findContentType("Windows Bitmap");
    ASSERT_NE(bitmap, nullptr);
    bitmap->setEnabled(false);
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 512), Utils::resOK);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(analyzer.step(), Utils::resOK);
    bitmap->setEnabled(true);
    bitmap->setEnabled(true); // no change
    const std::vector<Find> expected = {{"Windows Bitmap", 1, 4096, 4696}};
    EXPECT_EQ(runToEnd(analyzer), expected);
}

TEST(ContentAnalyzer, AFindNeverEndsPastTheSource)
{
    {
        // 5000 bytes declared at 1024 of a 2048-byte source: cut to the 1024 bytes there.
        Bytes image(2048, 0);
        putBitmap(image, 1024, 5000);
        MemoryDataView view(image);
        LogCapture log;
        const std::vector<Find> expected = {{"Windows Bitmap", 1, 1024, 2048}};
        EXPECT_EQ(scan(view), expected);
        EXPECT_TRUE(logHas(log, "reaches past the end of the source at 2048; cut to 1024"));
    }
    {
        // At 1800 only 248 bytes remain, below the type's minimum of 512: refused.
        Bytes image(2048, 0);
        putBitmap(image, 1800, 5000);
        MemoryDataView view(image);
        EXPECT_TRUE(scan(view).empty());
    }
}

TEST(ContentAnalyzer, UnreadablePositionFailsTheRunUntilStop)
{
    Bytes image(4096, 0);
    HoleDataView view(image, 2000, 2001);
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.start(view, 8, 0, 512), Utils::resOK);
    EXPECT_EQ(analyzer.step(), Utils::resOK);
    EXPECT_EQ(analyzer.step(), Utils::resOK);
    EXPECT_EQ(analyzer.step(), Utils::resOK);
    EXPECT_EQ(analyzer.step(), Utils::resDataViewError); // the block holding 1985..2000
    EXPECT_EQ(analyzer.getPosition(), 3u);               // not counted as done
    EXPECT_EQ(analyzer.step(), Utils::resDataViewError);
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    MemoryDataView good(image);
    ASSERT_EQ(analyzer.start(good, 8, 0, 512), Utils::resOK);
    EXPECT_TRUE(runToEnd(analyzer).empty());
}

// A stop cuts short whichever read it meets, at any point of the scan: every step answers
// resOK until then and resCancelled from then on, never a failure, and the files reported
// are the ones found before the stop, each whole. The run leaves out the image's last
// block, as the engine's runs leave out the chunk rounding past a device's end: its
// positions near the end would each go the long way, 1,500 more reads that cut the same
// read short again.
TEST(ContentAnalyzer, AStopThatCutsAnyReadShortCancelsTheRunAndNeverFailsIt)
{
    Bytes image(17 * 512, 0);
    putPng(image, 512, 700);
    putBitmap(image, 2048, 1500);
    putMidi(image, 4096 + 77, 300);
    putWave(image, 5120, 3000);
    const std::uint64_t blocks = image.size() / 512 - 1;
    ContentAnalyzer analyzer;
    for (const bool overlapping : {true, false}) {
        SCOPED_TRACE(overlapping ? "overlapping" : "not overlapping");
        ASSERT_EQ(analyzer.setOverlapping(overlapping), Utils::resOK);
        std::vector<Find> reference;
        std::uint64_t reads = 0;
        for (std::uint64_t stopAt = 0; stopAt <= reads; ++stopAt) {
            SCOPED_TRACE("stopped at read " + std::to_string(stopAt));
            std::atomic<bool> stop{false};
            StoppingView view(image, stop, stopAt);
            ASSERT_EQ(analyzer.setCancelFlag(&stop), Utils::resOK);
            ASSERT_EQ(analyzer.start(view, blocks, 0, 512), Utils::resOK);
            std::vector<Find> finds;
            Utils::Result result = Utils::resOK;
            while (!analyzer.isFinished() && result == Utils::resOK) {
                result = analyzer.step();
                ASSERT_TRUE(result == Utils::resOK || result == Utils::resCancelled)
                    << "step answered " << Utils::resultName(result);
                FoundContent found;
                while (analyzer.popFound(found))
                    finds.push_back({found.contentType->getName(), found.fileType, found.start, found.end});
            }
            const Utils::Result after = analyzer.step();
            ASSERT_EQ(analyzer.stop(), Utils::resOK);
            if (stopAt == 0) {
                // Read 0 never comes: the whole scan, whose reads the sweep stops at in turn.
                ASSERT_EQ(result, Utils::resOK);
                ASSERT_EQ(finds.size(), 4u);
                reference = finds;
                reads = view.count();
                continue;
            }
            EXPECT_EQ(result, Utils::resCancelled);
            EXPECT_EQ(after, Utils::resCancelled);
            ASSERT_LE(finds.size(), reference.size());
            EXPECT_TRUE(std::equal(finds.begin(), finds.end(), reference.begin()));
        }
    }
}

TEST(ContentAnalyzer, TheLastBlockReadsZerosPastTheSourceEnd)
{
    // A source that is not whole blocks of the run: a 600-byte view in 512-byte units
    // runs 2 blocks; the positions near its end see zero bytes beyond it.
    Bytes image(600, 0);
    putMidi(image, 520, 64);
    MemoryDataView view(image);
    const std::vector<Find> expected = {{"Musical Instrument Digital Interface", 89, 520, 584}};
    EXPECT_EQ(scan(view), expected);
}

namespace {

// A find with why it is in doubt ("" when it is not).
struct EndedFind {
    std::string type;
    std::uint64_t start;
    std::uint64_t end;
    std::string doubt;
    bool operator==(const EndedFind&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EndedFind& f)
{
    return out << "{" << f.type << ", " << f.start << ", " << f.end << ", '" << f.doubt << "'}";
}

// The finds of a whole overlapping scan that begin at one of the starts.
std::vector<EndedFind> findsAt(Utils::DataView& view, const std::vector<std::uint64_t>& starts)
{
    ContentAnalyzer analyzer;
    EXPECT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
    std::vector<EndedFind> finds;
    FoundContent found;
    while (!analyzer.isFinished()) {
        EXPECT_EQ(analyzer.step(), Utils::resOK);
        while (analyzer.popFound(found)) {
            KvTest::settleCheck(found, view);
            if (std::find(starts.begin(), starts.end(), found.start) != starts.end())
                finds.push_back({found.contentType->getName(), found.start, found.end,
                                 found.verdict.isInDoubt() ? found.verdict.getWhy() : ""});
        }
    }
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    return finds;
}

// A JPEG that only the generic recognizer takes: an APP2 segment of segmentBytes bytes
// (0 bytes: none), then the tables and the one scan of an 8 x 8 grey picture (its one block a
// DC difference of 0 and an end of block, each a code of one bit), fill bytes (FF) and the
// end of image last, size bytes in all. It decodes.
void putGenericJpeg(Bytes& image, std::size_t at, std::uint32_t size, std::uint16_t segmentBytes)
{
    const auto offset = [&](std::size_t k) { return image.begin() + static_cast<std::ptrdiff_t>(at + k); };
    std::fill(offset(0), offset(size), std::uint8_t{0xFF});
    image[at] = 0xFF;
    image[at + 1] = 0xD8;
    image[at + 2] = 0xFF;
    image[at + 3] = 0xE2;
    putBE16(image, at + 4, static_cast<std::uint16_t>(segmentBytes + 2));
    std::fill(offset(6), offset(6 + segmentBytes), std::uint8_t{0x5A});
    Bytes picture = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    picture.insert(picture.end(), 64, 1);
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
    picture.insert(picture.end(), frame.begin(), frame.end());
    for (const std::uint8_t table : {0x00, 0x10}) {
        const Bytes huffman = {0xFF, 0xC4, 0x00, 0x14, table, 0x01};
        picture.insert(picture.end(), huffman.begin(), huffman.end());
        picture.insert(picture.end(), 15, 0);
        picture.push_back(0x00);
    }
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3F};
    picture.insert(picture.end(), scan.begin(), scan.end());
    std::copy(picture.begin(), picture.end(), offset(6 + segmentBytes));
    image[at + size - 2] = 0xFF;
    image[at + size - 1] = 0xD9;
}

struct CorpusFiles {
    Bytes canon; // its maker note points past its end of image
    Bytes next;
    Bytes sound; // a RealAudio header whose data is cut short
    Bytes film;  // a RealMedia sample whose headers measure it 756 bytes long
    Bytes riff;  // an AVI header whose frames are cut off
};

void place(Bytes& image, const Bytes& file, std::size_t at)
{
    std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

// A measure that a search or a header's claim carries past a file's own structure never
// takes in another file: the find ends at its structure's end when that closes a whole
// file, else where the other file begins, in doubt. What begins inside the structure
// itself (a picture in a segment) is the file's own. The Canon photo's maker note claims
// the bytes up to the end of the picture behind it.
TEST(ContentAnalyzer, AFindMeasuredPastItsStructureEndsWhereAnotherFileBegins)
{
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR);
    const std::filesystem::path photos = corpus / "camera-jpeg" / "jpg";
    const std::filesystem::path samples = corpus / "format-samples";
    if (!std::filesystem::exists(photos / "Canon_PowerShot_S40.jpg") || !std::filesystem::exists(samples / "Real.ra"))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;
    const CorpusFiles files{
        readWholeFile((photos / "Canon_PowerShot_S40.jpg").string()),
        readWholeFile((photos / "Canon_DIGITAL_IXUS_400.jpg").string()), readWholeFile((samples / "Real.ra").string()),
        readWholeFile((samples / "Real.rm").string()), readWholeFile((samples / "RIFF.avi").string())};
    ASSERT_EQ(files.canon.size(), 32764u);
    const char* const cut = "another file begins inside it; cut where it begins";
    struct Case {
        const char* name;
        void (*lay)(Bytes& image, const CorpusFiles& files);
        std::vector<std::uint64_t> starts;
        std::vector<EndedFind> expected;
    };
    const Case cases[] = {
        {"a photo whose Exif structure claims the picture behind it, off every border",
         [](Bytes& image, const CorpusFiles& files) {
             place(image, files.canon, 0);
             place(image, files.next, 32784);
         },
         {0, 32784},
         {{"Exif JPEG", 0, 32764, ""}, {"Exif JPEG", 32784, 32784 + files.next.size(), ""}}},
        {"a sound whose header claims more than its bytes, a film at the next border",
         [](Bytes& image, const CorpusFiles& files) {
             place(image, files.sound, 0);
             place(image, files.film, 512);
         },
         {0, 512},
         {{"Real Audio", 0, 512, cut}, {"Real Media", 512, 512 + 756, ""}}},
        {"a film's first piece cut inside a chunk, a photo at the next border",
         [](Bytes& image, const CorpusFiles& files) {
             place(image, Bytes(files.riff.begin(), files.riff.begin() + 512), 0);
             place(image, files.canon, 512);
         },
         {0, 512},
         {{"Resource Interchange File Format", 0, 512, cut}, {"Exif JPEG", 512, 512 + files.canon.size(), ""}}},
        {"a generic picture whose end search runs over a PNG",
         [](Bytes& image, const CorpusFiles&) {
             putGenericJpeg(image, 1024, 6000, 0);
             putPng(image, 3072, 700);
         },
         {1024, 3072},
         {{"Generic JPEG", 1024, 3072, cut}, {"Portable Network Graphics", 3072, 3772, ""}}},
        {"a generic picture with a PNG in its own segment",
         [](Bytes& image, const CorpusFiles&) {
             putGenericJpeg(image, 1024, 6000, 1000);
             putPng(image, 1024 + 6, 700);
         },
         {1024, 1030},
         {{"Generic JPEG", 1024, 7024, ""}, {"Portable Network Graphics", 1030, 1730, ""}}},
        {"a generic picture alone, ending in the scan's last block",
         [](Bytes& image, const CorpusFiles&) { putGenericJpeg(image, 65536 - 6000, 6000, 0); },
         {65536 - 6000},
         {{"Generic JPEG", 65536 - 6000, 65536, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(65536, 0);
        c.lay(image, files);
        MemoryDataView view(image);
        EXPECT_EQ(findsAt(view, c.starts), c.expected);
    }
}
