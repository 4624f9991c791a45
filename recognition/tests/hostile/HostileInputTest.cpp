// Data built to keep a content scan from ending, to make it quadratic in the data or to
// multiply its output. Each case runs under ctest's TIMEOUT (this executable's tests carry
// the label "hostile" and are meant for sanitizer builds): a case that hangs or turns
// quadratic fails by running out of time, not by a timed assertion.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentAnalyzerImpl.h"
#include "recognition/src/MPEGPSParser.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <utility>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct ScanResult {
    std::vector<Find> finds;
    std::uint64_t foundBytes = 0;
};

// A whole scan; firstOffsetOnly examines only each block's first offset, as a device scan
// does by default.
ScanResult scanImage(Utils::DataView& view, bool overlapping, bool firstOffsetOnly)
{
    ContentAnalyzer analyzer;
    EXPECT_EQ(analyzer.setOverlapping(overlapping), Utils::resOK);
    EXPECT_EQ(analyzer.start(view, view.getUnitCount(), 0, firstOffsetOnly ? 1 : view.getUnitSize()), Utils::resOK);
    ScanResult result;
    result.finds = runToEnd(analyzer);
    for (const Find& find : result.finds)
        result.foundBytes += find.end - find.start;
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    return result;
}

void put(Bytes& image, std::size_t at, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// An MPEG-2 pack header (14 bytes, no stuffing).
const Bytes kPackHeader = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};

// One complete MPEG-2 sequence: a pack holding a padding packet of 600 bytes, then the
// end code. kSequenceSize bytes.
constexpr std::uint64_t kSequenceSize = 14 + 6 + 600 + 4;
Bytes completeSequence()
{
    Bytes bytes = kPackHeader;
    const Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x02, 0x58};
    const Bytes endCode = {0x00, 0x00, 0x01, 0xB9};
    bytes.insert(bytes.end(), padding.begin(), padding.end());
    bytes.insert(bytes.end(), 600, 0xFF);
    bytes.insert(bytes.end(), endCode.begin(), endCode.end());
    return bytes;
}

// A view that raises a cancel flag at its n-th read, as a user's cancel arrives while a
// recognizer is busy.
class CancellingView : public MemoryDataView {
public:
    CancellingView(Bytes bytes, std::atomic<bool>& flag) : MemoryDataView(std::move(bytes)), m_flag(flag) {}
    void cancelAtRead(std::uint64_t read) { m_cancelAt = read; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (++m_count >= m_cancelAt)
            m_flag.store(true);
        return MemoryDataView::getData(offset, size);
    }
    std::uint64_t count() const { return m_count; }

private:
    std::atomic<bool>& m_flag;
    std::uint64_t m_cancelAt = ~std::uint64_t{0};
    std::uint64_t m_count = 0;
};

} // namespace

// A pack header with no complete pack behind it measured 0 bytes, and the search for a
// further sequence found the same header again at offset 0, for ever. Also behind a
// complete sequence and FF filler: the further sequence without a pack was found again
// from the end of the first.
TEST(HostileInputMpeg, PackHeadersWithoutACompletePackEndTheWalk)
{
    struct Row {
        const char* name;
        Bytes prefix;
        std::uint64_t size; // measured with plSize; 0 for no stream
    };
    Bytes filled = completeSequence();
    filled.insert(filled.end(), 300, 0xFF);
    filled.insert(filled.end(), kPackHeader.begin(), kPackHeader.begin() + 5);
    const std::vector<Row> rows = {
        {"lone pack header", Bytes(kPackHeader.begin(), kPackHeader.begin() + 4), 0},
        {"whole pack header, nothing after it", kPackHeader, 0},
        {"pack header behind a sequence and filler", filled, kSequenceSize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes(64 * 1024, 0);
        put(bytes, 0, row.prefix);
        MemoryDataView view(bytes);
        FileInf::MPEGPSParser parser(view);
        const FileInf::EParseResult result = parser.parse(FileInf::plFileType | FileInf::plSize);
        if (row.size == 0)
            EXPECT_TRUE(result == FileInf::prFailed || parser.getSize() == 0);
        else {
            EXPECT_EQ(result, FileInf::prComplete);
            EXPECT_EQ(parser.getSize(), row.size);
        }
    }
}

// A card with four bytes 00 00 01 BA in its free space (one in every MiB here) stopped
// the scan for good; it must end like a scan of empty space. 64 MiB at the first offset of
// each block (as a device scan goes) within the 60 s time-out: under a second per MiB.
TEST(HostileInputMpeg, ScanOfPackHeadersInFreeSpaceEnds)
{
    for (const auto& [mib, firstOffsetOnly] : {std::pair{std::size_t{64}, true}, std::pair{std::size_t{4}, false}}) {
        SCOPED_TRACE(firstOffsetOnly ? "first offset of each block" : "every offset");
        Bytes image(mib * kMiB, 0);
        for (std::size_t at = 0; at < image.size(); at += kMiB)
            put(image, at, Bytes(kPackHeader.begin(), kPackHeader.begin() + 4));
        put(image, 3 * kMiB + 4096, completeSequence());
        put(image, 3 * kMiB + 4096 + kSequenceSize, Bytes(100, 0xFF));
        put(image, 3 * kMiB + 4096 + kSequenceSize + 100, Bytes(kPackHeader.begin(), kPackHeader.begin() + 4));
        MemoryDataView view(image);
        const ScanResult result = scanImage(view, true, firstOffsetOnly);
        ASSERT_EQ(result.finds.size(), 1u) << (result.finds.empty() ? Find{} : result.finds[1]);
        EXPECT_EQ(result.finds[0], (Find{"Motion Picture Experts Group Video", 47, 3 * kMiB + 4096,
                                          3 * kMiB + 4096 + kSequenceSize}));
    }
}

// A JPEG header every 512 bytes and no end marker anywhere: every header searched the
// rest of the data for FF D9 again (8 MiB took 40 s at the first offsets only). The search
// is shared between candidates now; found ends stay the same.
TEST(HostileInputJpeg, HeadersWithoutEndMarkerScanInLinearTime)
{
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00,
                        0x01, 0x00, 0x01, 0x00, 0x00};
    const Bytes generic = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'X', 'M', 'P', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes image(8 * kMiB, 0);
    for (std::size_t at = 0; at < image.size(); at += 512)
        put(image, at, (at / 512) % 2 == 0 ? jfif : generic);
    MemoryDataView view(image);
    EXPECT_TRUE(scanImage(view, true, true).finds.empty());
    EXPECT_TRUE(scanImage(view, false, true).finds.empty());

    // With an end marker at the end of the last MiB every header of that MiB ends there;
    // in overlapping mode those behind the first are its tail (same type, same end), and
    // the first is found once.
    put(image, image.size() - 2, Bytes{0xFF, 0xD9});
    MemoryDataView ended(image);
    const ScanResult result = scanImage(ended, true, true);
    ASSERT_FALSE(result.finds.empty());
    EXPECT_EQ(result.finds.back().end, image.size());
    EXPECT_LE(result.foundBytes, ContentAnalyzerImpl::kMaxCoveringFinds * image.size());
}

// 1.6 MB of 8-byte "mdat" atoms: every block's first atom began a walk to the end, and in
// overlapping mode each was a file (3,125 files, 2.5 GB). The walk from a later atom is
// the first walk's tail.
TEST(HostileInputQuickTime, ChainOfSmallAtomsIsOneFile)
{
    Bytes image;
    for (int i = 0; i < 200000; ++i) {
        const Bytes atom = {0x00, 0x00, 0x00, 0x08, 'm', 'd', 'a', 't'};
        image.insert(image.end(), atom.begin(), atom.end());
    }
    MemoryDataView view(image);
    for (bool firstOffsetOnly : {true, false}) {
        SCOPED_TRACE(firstOffsetOnly ? "first offset of each block" : "every offset");
        const ScanResult result = scanImage(view, true, firstOffsetOnly);
        EXPECT_LT(result.foundBytes, 2 * image.size());
        ASSERT_FALSE(result.finds.empty());
        EXPECT_EQ(result.finds[0], (Find{"QuickTime", 49, 0, image.size()}));
    }
}

// Atoms nested like a pyramid, each ending at its own place: no tails, but every file
// lies inside the one before. At most kMaxCoveringFinds files cover a byte; the files
// inside the outer ones are still found up to that depth.
TEST(HostileInputQuickTime, NestedFilesAreBoundedByCoverDepth)
{
    const std::size_t size = 256 * 1024;
    Bytes image(size, 0);
    for (std::size_t i = 0; i < 128; ++i) {
        const std::size_t at = 512 * i;
        putBE32(image, at, static_cast<std::uint32_t>(size - 2 * at));
        putText(image, at + 4, "mdat");
    }
    MemoryDataView view(image);
    const ScanResult result = scanImage(view, true, true);
    ASSERT_EQ(result.finds.size(), ContentAnalyzerImpl::kMaxCoveringFinds);
    for (std::size_t i = 0; i < result.finds.size(); ++i)
        EXPECT_EQ(result.finds[i], (Find{"QuickTime", 49, 512 * i, size - 512 * i}));
    EXPECT_LE(result.foundBytes, ContentAnalyzerImpl::kMaxCoveringFinds * size);

    // A bitmap inside the outer file is an embedded file and is found.
    Bytes shallow(size, 0);
    putBE32(shallow, 0, static_cast<std::uint32_t>(size));
    putText(shallow, 4, "mdat");
    putBitmap(shallow, 4096, 1000);
    MemoryDataView embedded(shallow);
    const std::vector<Find> expected = {{"QuickTime", 49, 0, size}, {"Windows Bitmap", 1, 4096, 5096}};
    EXPECT_EQ(scanImage(embedded, true, true).finds, expected);
}

// A tar header in every block: every header is a candidate, and each walked all the
// headers after it (8 MiB took 14 s at the first offsets). A walk from a header that an
// earlier walk passed ends where that one ended, found or not.
TEST(HostileInputTar, HeaderInEveryBlockScansInLinearTime)
{
    Bytes header(512, 0);
    putText(header, 0, "member");
    putText(header, 100, "0000644");
    putText(header, 108, "0000000");
    putText(header, 116, "0000000");
    putText(header, 124, "00000000000");
    putText(header, 136, "00000000000");
    putText(header, 257, "ustar");
    Bytes image(8 * kMiB, 0);
    for (std::size_t at = 0; at < image.size(); at += 512)
        put(image, at, header);
    // Headers up to the end of the data: every walk runs into the end and is refused.
    MemoryDataView open(image);
    EXPECT_TRUE(scanImage(open, true, true).finds.empty());

    // Closed by two zero blocks, which the archive's zero blocks fill up to a whole
    // record of 10240 bytes: one archive, whose later members are its tail.
    const std::size_t marker = image.size() - 11264;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(marker), image.end(), 0);
    const std::size_t end = (marker + 1024 + 10239) / 10240 * 10240;
    MemoryDataView closed(image);
    const ScanResult result = scanImage(closed, true, true);
    ASSERT_EQ(result.finds.size(), 1u);
    EXPECT_EQ(result.finds[0], (Find{"Tape Archive", 105, 0, end}));
}

// A cancel that arrives while a recognizer walks a long stream ends the step at once:
// every read fails from then on, the position yields no find and the run stays cancelled.
TEST(HostileInputCancel, CancelReachesALongWalkInsideOneBlock)
{
    // One MPEG stream of 40,000 packs from offset 0: its walk is one long loop inside the
    // first block.
    Bytes image;
    for (int i = 0; i < 40000; ++i) {
        image.insert(image.end(), kPackHeader.begin(), kPackHeader.end());
        const Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
        image.insert(image.end(), padding.begin(), padding.end());
    }
    image.resize((image.size() + 511) / 512 * 512, 0);

    std::atomic<bool> uncancelled{false};
    CancellingView whole(image, uncancelled);
    ContentAnalyzer reference;
    ASSERT_EQ(reference.setCancelFlag(&uncancelled), Utils::resOK);
    ASSERT_EQ(reference.start(whole, whole.getUnitCount(), 0, 1), Utils::resOK);
    ASSERT_EQ(reference.step(), Utils::resOK);
    FoundContent found;
    ASSERT_TRUE(reference.popFound(found));
    EXPECT_EQ(found.end, 40000u * 24);
    const std::uint64_t readsOfFirstBlock = whole.count();
    ASSERT_GT(readsOfFirstBlock, 1000u);

    std::atomic<bool> cancel{false};
    CancellingView view(image, cancel);
    view.cancelAtRead(readsOfFirstBlock / 10);
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.setCancelFlag(&cancel), Utils::resOK);
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 1), Utils::resOK);
    EXPECT_EQ(analyzer.setCancelFlag(nullptr), Utils::resActive);
    EXPECT_EQ(analyzer.step(), Utils::resCancelled);
    EXPECT_FALSE(analyzer.popFound(found));
    EXPECT_EQ(analyzer.getPosition(), 0u);
    // Only a few reads after the cancel: the walk ended at its next read.
    EXPECT_LT(view.count(), readsOfFirstBlock / 10 + 100);
    EXPECT_EQ(analyzer.step(), Utils::resCancelled);
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
}
