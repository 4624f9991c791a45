/*
 * Tests views that serve byte ranges of a stream by pointer. The stream view reads whole units of
 * 512 bytes into a window and fills what it cannot read with zeros. A subset view shifts offsets
 * by its begin and asks a parent view, while a delegate passes calls on unchanged. Two outcomes
 * are kept apart throughout: zeros for bytes that lie inside the extent but have no data, and null
 * for requests that are refused.
 */
#include "BlockTestSupport.h"

#include "core/src/DataViewDelegate.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "core/src/SubsetDataView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using KvTest::MemoryStream;
using KvTest::patternBytes;

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// A null pointer becomes an empty vector, so a refused request fails the comparison instead of
// crashing the test.
std::vector<std::uint8_t> bytesAt(const std::uint8_t* data, std::size_t count)
{
    return data ? std::vector<std::uint8_t>(data, data + count) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> withZeros(std::vector<std::uint8_t> bytes, std::size_t zeros)
{
    bytes.resize(bytes.size() + zeros, 0);
    return bytes;
}

// A view that refuses every request: stands for a parent that cannot serve a range.
class RefusingView : public Utils::DataViewDelegate {
public:
    using DataViewDelegate::DataViewDelegate;
    // Only the data call is replaced. Sizes still come from the wrapped view, so a subset sees a
    // parent of normal extent that serves nothing.
    const std::uint8_t* getData(std::uint64_t, std::uint32_t) override { return nullptr; }
};

TEST(RandomAccessStreamDataView, ThousandByteStream)
{
    MemoryStream stream(patternBytes(0, 1000));
    Utils::RandomAccessStreamDataView view(stream);
    EXPECT_EQ(view.getUnitSize(), 512u);
    // 1000 bytes round up to two units, so the extent is 1024 and the last 24 bytes read as zeros.
    EXPECT_EQ(view.getUnitCount(), 2u);
    EXPECT_EQ(view.getExtent(), 1024u);
    EXPECT_EQ(view.getChunkSize(), 1024u);
    EXPECT_EQ(bytesAt(view.getData(0, 1024), 1024), withZeros(patternBytes(0, 1000), 24));
    EXPECT_EQ(bytesAt(view.getData(1000, 24), 24), std::vector<std::uint8_t>(24, 0));
    EXPECT_EQ(view.getData(1000, 25), nullptr);
    // An offset at the extent is refused even for zero bytes, while zero bytes inside it give a
    // valid pointer.
    EXPECT_EQ(view.getData(1024, 0), nullptr);
    EXPECT_NE(view.getData(700, 0), nullptr);
}

TEST(RandomAccessStreamDataView, EmptyStream)
{
    MemoryStream stream;
    Utils::RandomAccessStreamDataView view(stream);
    EXPECT_EQ(view.getUnitCount(), 0u);
    EXPECT_EQ(view.getChunkSize(), 0u);
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{16384}, kMax64}) {
        EXPECT_EQ(view.getData(offset, 0), nullptr);
        EXPECT_EQ(view.getData(offset, 1), nullptr);
        // The chunk size is zero here, so alignment must not divide by it.
        EXPECT_EQ(view.alignToChunk(offset), 0u);
    }
}

TEST(RandomAccessStreamDataView, WindowLimitsOfAOneMiBStream)
{
    MemoryStream stream(patternBytes(0, 1 << 20));
    Utils::RandomAccessStreamDataView view(stream);
    EXPECT_EQ(view.getChunkSize(), 16384u);
    // Rounds down to a multiple of the chunk size: 2 × 16384 = 32768.
    EXPECT_EQ(view.alignToChunk(40000), 32768u);
    // 511 + 32257 = 32768 ends exactly with unit 63, counted from the unit that holds the offset.
    // One byte more would need a 65th unit, which the window does not cover.
    EXPECT_EQ(bytesAt(view.getData(511, 32257), 32257), patternBytes(511, 32257));
    EXPECT_EQ(view.getData(511, 32258), nullptr);
    EXPECT_EQ(view.getData(1048000, 1000), nullptr);
    EXPECT_EQ(bytesAt(view.getData(1048000, 576), 576), patternBytes(1048000, 576));
    // Offsets near 2^64 must not wrap into the extent.
    EXPECT_EQ(view.getData(kMax64, 1), nullptr);
    EXPECT_EQ(view.getData(kMax64 - 10, 20), nullptr);
    EXPECT_EQ(view.getData(1 << 20, 0xFFFFFFFFu), nullptr);
    // 5 + 0xFFFFFFFF wraps to 4 in 32 bits, so the end has to be computed in 64.
    EXPECT_EQ(view.getData(5, 0xFFFFFFFFu), nullptr);
}

TEST(RandomAccessStreamDataView, UnreadableUnitsReadAsZerosNeverAsStaleBytes)
{
    MemoryStream stream(patternBytes(0, 1 << 20));
    Utils::RandomAccessStreamDataView view(stream);
    ASSERT_NE(view.getData(0, 4096), nullptr); // window holds units 0..63
    // One bad unit inside the next refill: only its 512 bytes are lost.
    stream.badUnits = {70};
    // Starts right behind the window and so forces a refill. Unit 70 is the seventh of this
    // request, hence the gap at 6 × 512.
    const std::uint8_t* data = view.getData(64 * 512, 16384);
    ASSERT_NE(data, nullptr);
    std::vector<std::uint8_t> expected = patternBytes(64 * 512, 16384);
    std::memset(expected.data() + 6 * 512, 0, 512);
    EXPECT_EQ(bytesAt(data, 16384), expected);
    // A stream that fails completely: zeros, not the previous window's bytes.
    stream.failReads = true;
    EXPECT_EQ(bytesAt(view.getData(0, 100), 100), std::vector<std::uint8_t>(100, 0));
    stream.failReads = false;
    stream.failSeeks = true;
    EXPECT_EQ(bytesAt(view.getData(200000, 100), 100), std::vector<std::uint8_t>(100, 0));
}

TEST(RandomAccessStreamDataView, TypedReadsOfATwentyByteStream)
{
    MemoryStream stream(patternBytes(0, 20));
    Utils::RandomAccessStreamDataView view(stream);
    struct Record {
        std::uint8_t bytes[30];
    };
    const Record record = view.require<Record>(0);
    EXPECT_EQ(bytesAt(record.bytes, 30), withZeros(patternBytes(0, 20), 10));
    try {
        // 500 + 30 = 530 passes the extent of 512. The read at 0 fits, although the stream ends
        // after 20 of its 30 bytes.
        view.require<Record>(500);
        FAIL() << "no DataAccessError";
    } catch (const Utils::DataAccessError& error) {
        EXPECT_EQ(error.getOffset(), 500u);
        EXPECT_EQ(error.getSize(), 30u);
        std::ostringstream text;
        text << error;
        EXPECT_EQ(text.str(), "[500,30]");
    }
    // An array whose byte count does not fit 32 bits is refused, never wrapped.
    const std::uint64_t count = (std::uint64_t{1} << 32) / 4 + 1; // 4 × count wraps to 4
    EXPECT_THROW(view.requireArray<std::uint32_t>(count, 0), Utils::DataAccessError);
    EXPECT_EQ(view.tryGetArray<std::uint32_t>(count, 0), nullptr);
    EXPECT_NE(view.tryGetArray<std::uint16_t>(5, 0), nullptr);
}

// Subsets over a stream view of a 1024-byte stream.
class SubsetDataViewTest : public ::testing::Test {
protected:
    // Must be declared before the view, which is built from it and has to be destroyed first.
    MemoryStream m_stream{patternBytes(0, 1024)};
    Utils::RandomAccessStreamDataView m_parent{m_stream};
};

TEST_F(SubsetDataViewTest, TailPastTheParentsExtentReadsAsZeros)
{
    Utils::SubsetDataView subset(m_parent, 100, 1024);
    EXPECT_EQ(subset.getUnitCount(), 2u);
    EXPECT_EQ(subset.getExtent(), 1024u);
    // Subset offset 900 is parent offset 1000, and the parent ends at 1024: 24 real bytes, then
    // 100 zeros. 900 + 124 is also exactly the subset's own extent.
    EXPECT_EQ(bytesAt(subset.getData(900, 124), 124), withZeros(patternBytes(1000, 24), 100));
    // Served again from the window; a request past the extent is refused.
    EXPECT_EQ(bytesAt(subset.getData(910, 114), 114), withZeros(patternBytes(1010, 14), 100));
    EXPECT_EQ(subset.getData(900, 125), nullptr);
    EXPECT_EQ(subset.getData(1024, 1), nullptr);
}

TEST_F(SubsetDataViewTest, ParentServesPastTheSubsetsEnd)
{
    Utils::SubsetDataView subset(m_parent, 0, 100);
    EXPECT_EQ(subset.getUnitCount(), 1u);
    // The subset's 100 bytes take up one whole unit, so offsets up to 512 are accepted, and bytes
    // behind its end come from the parent rather than as zeros.
    EXPECT_EQ(bytesAt(subset.getData(100, 50), 50), patternBytes(100, 50));
}

TEST_F(SubsetDataViewTest, ParentRefusalInsideItsExtentIsNone)
{
    RefusingView refusing(m_parent);
    Utils::SubsetDataView subset(refusing, 0, 1024);
    // The parent should have had these bytes, so its refusal is passed on and not disguised as
    // zeros.
    EXPECT_EQ(subset.getData(0, 16), nullptr);
    EXPECT_EQ(subset.getData(1000, 24), nullptr);
    // Past the parent's extent there is nothing to ask the parent for: zeros.
    Utils::SubsetDataView shifted(refusing, 1024, 1500);
    EXPECT_EQ(bytesAt(shifted.getData(0, 8), 8), std::vector<std::uint8_t>(8, 0));
}

TEST_F(SubsetDataViewTest, HostileSizesAndOffsetsAreRefused)
{
    Utils::SubsetDataView subset(m_parent, 100, 1024);
    // A window is never built from a requested size alone.
    EXPECT_EQ(subset.getData(0, 0xFFFFFFFFu), nullptr);
    // In 32 bits this end would wrap to 984 and seem to fit.
    EXPECT_EQ(subset.getData(1000, 0xFFFFFFF0u), nullptr);
    // begin + offset must not wrap around to a small parent offset.
    EXPECT_EQ(subset.getData(kMax64 - 50, 10), nullptr);
    EXPECT_EQ(subset.getData(kMax64, 1), nullptr);
    // Adding the begin of 100 gives exactly 2^64, which wraps to 0; even an empty request is
    // refused there.
    EXPECT_EQ(subset.getData(kMax64 - 99, 0), nullptr);
    Utils::SubsetDataView high(m_parent, kMax64 - 10, kMax64);
    EXPECT_EQ(high.getUnitCount(), 1u);
    // Inside 64 bits but past the parent's extent: a zero byte; past 2^64: none.
    EXPECT_EQ(bytesAt(high.getData(5, 1), 1), std::vector<std::uint8_t>(1, 0));
    // 20 lies within the subset's one unit, but added to the begin it passes 2^64, so the refusal
    // comes from the overflow and not from the extent.
    EXPECT_EQ(high.getData(20, 1), nullptr);
    // An end before begin is an empty subset.
    Utils::SubsetDataView backwards(m_parent, 500, 100);
    EXPECT_EQ(backwards.getUnitCount(), 0u);
}

TEST_F(SubsetDataViewTest, SetBeginMovesTheRangeAndCloneCopiesTheWindow)
{
    Utils::SubsetDataView subset(m_parent, 100, 1024);
    ASSERT_NE(subset.getData(900, 124), nullptr); // window holds parent [1000, 1124)
    // The window was loaded for the old begin. Reading offset 0 must now give parent byte 300, not
    // what the window holds.
    subset.setBegin(300);
    EXPECT_EQ(subset.getUnitCount(), 2u); // 724 bytes
    EXPECT_EQ(bytesAt(subset.getData(0, 10), 10), patternBytes(300, 10));
    subset.setBegin(1000);
    EXPECT_EQ(subset.getUnitCount(), 1u);
    EXPECT_EQ(bytesAt(subset.getData(0, 124), 124), withZeros(patternBytes(1000, 24), 100));
    // A begin behind the end leaves an empty subset instead of a wrapped, huge length.
    subset.setBegin(2000);
    EXPECT_EQ(subset.getUnitCount(), 0u);

    Utils::SubsetDataView source(m_parent, 100, 1024);
    ASSERT_NE(source.getData(900, 124), nullptr);
    const auto copy = source.clone();
    EXPECT_EQ(copy->getBegin(), 100u);
    EXPECT_EQ(copy->getEnd(), 1024u);
    EXPECT_EQ(copy->getUnitCount(), 2u);
    EXPECT_EQ(bytesAt(copy->getData(900, 124), 124), withZeros(patternBytes(1000, 24), 100));
    EXPECT_EQ(bytesAt(copy->getData(0, 10), 10), patternBytes(100, 10));
    // The source is a temporary that is gone after this line, so the copy must not depend on it.
    // It also had no window loaded yet.
    const auto fresh = Utils::SubsetDataView(m_parent, 0, 10).clone();
    EXPECT_EQ(bytesAt(fresh->getData(0, 10), 10), patternBytes(0, 10));
}

TEST(SubsetDataView, AlignmentBeforeByteZeroIsNegative)
{
    MemoryStream stream(patternBytes(0, 1 << 20));
    Utils::RandomAccessStreamDataView parent(stream);
    Utils::SubsetDataView subset(parent, 100, 1 << 20);
    // Alignment follows the parent's chunks: offset 0 is parent byte 100, whose chunk starts at 0,
    // which is -100 for the subset. The result is unsigned, hence the cast. 16283 + 100 = 16383 is
    // still in the first chunk, and 16284 is the first offset in the second.
    EXPECT_EQ(static_cast<std::int64_t>(subset.alignToChunk(0)), -100);
    EXPECT_EQ(static_cast<std::int64_t>(subset.alignToChunk(16283)), -100);
    EXPECT_EQ(subset.alignToChunk(16284), 16284u);
    EXPECT_EQ(subset.getChunkSize(), 16384u);
    EXPECT_EQ(subset.getUnitSize(), 512u);
}

TEST(DataViewDelegate, ForwardsEveryOperation)
{
    MemoryStream stream(patternBytes(0, 5000));
    Utils::RandomAccessStreamDataView target(stream);
    Utils::DataViewDelegate view(target);
    EXPECT_EQ(view.getUnitSize(), 512u);
    EXPECT_EQ(view.getUnitCount(), 10u);
    EXPECT_EQ(view.getChunkSize(), 5120u);
    EXPECT_EQ(view.alignToChunk(6000), 5120u);
    const std::uint8_t* viaDelegate = view.getData(1234, 100);
    // Equal pointers show that the delegate hands out the target's own window without a copy.
    EXPECT_EQ(viaDelegate, target.getData(1234, 100));
    EXPECT_EQ(bytesAt(viaDelegate, 100), patternBytes(1234, 100));
    EXPECT_EQ(view.getData(5120, 1), nullptr);
}

} // namespace
