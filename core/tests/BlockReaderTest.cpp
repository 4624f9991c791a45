/*
 * Tests block readers and a block writer against bytes that depend on their offset, so that data
 * from a wrong place does not match. The handle-based classes work on a temporary file through a
 * descriptor, the stream-based ones on a stream in memory or on disk. Requests are first held
 * against the block count the reader was given, which may exceed what the file holds; this is how
 * out-of-bounds requests and incomplete transfers are told apart. A containment table for block
 * ranges and a sparse image larger than 4 GiB cover arithmetic that needs 64 bits.
 */
#include "BlockTestSupport.h"
#include "testsupport/Prerequisites.h"

#include "core/src/BlockRange.h"
#include "core/src/HandleBlockReader.h"
#include "core/src/HandleBlockWriter.h"
#include "core/src/RandomAccessStreamBlockReader.h"
#include "core/src/RandomAccessStreamDataView.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <vector>

using KvTest::patternBytes;
using Utils::Result;

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// A file of 100 blocks of 512 bytes with the offset pattern.
class HandleBlockReaderTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so blocks written by one test are not seen by
    // another.
    void SetUp() override { ASSERT_TRUE(KvTest::writeFile(m_file.path(), patternBytes(0, 100 * 512))); }
    // Gives a new descriptor on each call; a reader built on it takes ownership and closes it.
    int openFile(int flags = O_RDONLY) { return ::open(m_file.path().c_str(), flags | O_CLOEXEC); }

    KvTest::TempPath m_file{"blocks.img"};
};

TEST_F(HandleBlockReaderTest, BoundsOfA100BlockDevice)
{
    Utils::HandleBlockReader reader(openFile(), 512, 100, 0);
    // The filler makes a read noticeable that reports success without filling the buffer.
    std::vector<std::uint8_t> buffer(2 * 512, 0xCC);
    EXPECT_EQ(reader.readBlocks(99, 1, buffer.data()), Utils::resOK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 512), patternBytes(99 * 512, 512));
    EXPECT_EQ(reader.readBlocks(99, 2, buffer.data()), Utils::resOutOfBounds);
    // An empty request may start at the end, block 100, but not beyond it.
    EXPECT_EQ(reader.readBlocks(100, 0, buffer.data()), Utils::resOK);
    EXPECT_EQ(reader.readBlocks(101, 0, buffer.data()), Utils::resOutOfBounds);
    // First block plus count wraps to 0 here, so a bounds check on the plain sum would accept it.
    EXPECT_EQ(reader.readBlocks(kMax64, 1, buffer.data()), Utils::resOutOfBounds);
    // 1 + 0xFFFFFFFF is 2^32, which would become 0 in a 32-bit sum.
    EXPECT_EQ(reader.readBlocks(1, 0xFFFFFFFFu, buffer.data()), Utils::resOutOfBounds);
    EXPECT_EQ(reader.getBlockSize(), 512u);
    EXPECT_EQ(reader.getBlockCount(), 100u);
    EXPECT_EQ(reader.getOptimalBlockCount(), 0u);
}

TEST_F(HandleBlockReaderTest, RefusedRequestsDoNotTouchTheHandle)
{
    // With no open descriptor, any read that reached the OS would fail with EBADF.
    Utils::HandleBlockReader reader(-1, 512, 100, 0);
    std::uint8_t buffer[1024];
    EXPECT_EQ(reader.readBlocks(99, 2, buffer), Utils::resOutOfBounds);
    EXPECT_EQ(reader.readBlocks(100, 0, buffer), Utils::resOK);
    // The contrast to the two requests above: this one is in bounds and not empty, so it does
    // reach the descriptor.
    EXPECT_EQ(reader.readBlocks(0, 1, buffer), Utils::resInvalidParameter); // EBADF, mapped
}

TEST_F(HandleBlockReaderTest, ShortReadAtTheDeviceEndIsAnError)
{
    // The device claims 200 blocks, the file has 100.
    Utils::HandleBlockReader reader(openFile(), 512, 200, 0);
    std::vector<std::uint8_t> buffer(4 * 512);
    // Block 99 is the last in the file, so 512 of the 1024 bytes exist. A partly filled buffer is
    // still an error, just like block 150, where nothing can be read.
    EXPECT_EQ(reader.readBlocks(99, 2, buffer.data()), Utils::resIncompleteIO);
    EXPECT_EQ(reader.readBlocks(150, 1, buffer.data()), Utils::resIncompleteIO);
    EXPECT_EQ(reader.readBlocks(98, 2, buffer.data()), Utils::resOK);
}

TEST_F(HandleBlockReaderTest, TransfersThatDoNotFitAreRefusedNotWrapped)
{
    // The device is large enough for the request below to be in bounds, which leaves the transfer
    // size as the reason to refuse it.
    Utils::HandleBlockReader big(-1, 4096, std::uint64_t{1} << 40, 0);
    std::uint8_t buffer[16];
    // 2^20 blocks of 4 KiB is 4 GiB: one past the 32-bit byte count.
    EXPECT_EQ(big.readBlocks(0, 1u << 20, buffer), Utils::resInvalidParameter);
    // A block number whose byte offset passes the largest file offset.
    Utils::HandleBlockReader huge(-1, 512, kMax64, 0);
    // 2^55 × 512 is 2^64, which would wrap to offset 0 and read the wrong block.
    EXPECT_EQ(huge.readBlocks(std::uint64_t{1} << 55, 1, buffer), Utils::resOutOfBounds);
    // The first block starts at 2^63 − 512, which a signed 64-bit offset can hold, but the second
    // starts at 2^63, one past the largest. The end of the transfer has to be checked as well as
    // its start.
    EXPECT_EQ(huge.readBlocks((std::uint64_t{1} << 54) - 1, 2, buffer), Utils::resOutOfBounds);
}

TEST_F(HandleBlockReaderTest, DestructorClosesTheDescriptor)
{
    const int fd = openFile();
    ASSERT_GE(fd, 0);
    { Utils::HandleBlockReader reader(fd, 512, 100, 0); }
    // F_GETFD fails with EBADF on a closed descriptor. Nothing may be opened between the reader's
    // end and this call, since the system could hand out the same number again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(HandleBlockReaderTest, WriterWritesBlocksInPlaceAndRefusesPastTheEnd)
{
    const std::vector<std::uint8_t> block(512, 0xA5);
    {
        Utils::HandleBlockWriter writer(openFile(O_RDWR), 512, 100, 32);
        EXPECT_EQ(writer.getOptimalBlockCount(), 32u);
        EXPECT_EQ(writer.writeBlocks(99, 1, block.data()), Utils::resOK);
        EXPECT_EQ(writer.writeBlocks(99, 2, block.data()), Utils::resOutOfBounds);
        EXPECT_EQ(writer.writeBlocks(100, 0, block.data()), Utils::resOK);
    }
    Utils::HandleBlockWriter readOnly(openFile(O_RDONLY), 512, 100, 0);
    EXPECT_EQ(readOnly.writeBlocks(0, 1, block.data()), Utils::resInvalidParameter); // EBADF

    Utils::HandleBlockReader reader(openFile(), 512, 100, 0);
    std::vector<std::uint8_t> buffer(2 * 512);
    // Block 98 is read along with 99 to show that the write did not spill into its neighbour.
    ASSERT_EQ(reader.readBlocks(98, 2, buffer.data()), Utils::resOK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 512), patternBytes(98 * 512, 512));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 512, buffer.end()), block);
}

TEST(RandomAccessStreamBlockReader, LastBlockOfARangeIsPaddedWithZeros)
{
    KvTest::MemoryStream stream(patternBytes(0, 1000));
    // After the stream come the optimal block count, the block size, and the start and end offsets
    // in bytes. The 1000 bytes fill one block and 488 bytes of a second, which counts as a block
    // too.
    Utils::RandomAccessStreamBlockReader reader(stream, 512, 512, 0, 1000);
    EXPECT_EQ(reader.getBlockCount(), 2u);
    EXPECT_EQ(reader.getOptimalBlockCount(), 512u);
    // Filled with a value other than zero, so the zeros expected after byte 488 must come from the
    // reader.
    std::vector<std::uint8_t> buffer(1024, 0xCC);
    ASSERT_EQ(reader.readBlocks(1, 1, buffer.data()), Utils::resOK);
    std::vector<std::uint8_t> expected = patternBytes(512, 488);
    expected.resize(512, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 512), expected);
    EXPECT_EQ(reader.readBlocks(1, 2, buffer.data()), Utils::resOutOfBounds);
    EXPECT_EQ(reader.readBlocks(2, 0, buffer.data()), Utils::resOK);
    EXPECT_EQ(reader.readBlocks(3, 0, buffer.data()), Utils::resOutOfBounds);
}

TEST(RandomAccessStreamBlockReader, EndOffsetZeroMeansTheStreamSize)
{
    KvTest::MemoryStream stream(patternBytes(0, 5000));
    Utils::RandomAccessStreamBlockReader reader(stream, 512, 500, 1000, 0);
    EXPECT_EQ(reader.getBlockCount(), 8u); // 4000 bytes
    std::vector<std::uint8_t> buffer(500);
    // Block numbers count from the start offset: block 7 begins at 1000 + 7 × 500 = 4500 and ends
    // with the stream at 5000.
    ASSERT_EQ(reader.readBlocks(7, 1, buffer.data()), Utils::resOK);
    EXPECT_EQ(buffer, patternBytes(4500, 500));
    // A range that ends before it starts has no blocks.
    Utils::RandomAccessStreamBlockReader backwards(stream, 512, 512, 3000, 2000);
    EXPECT_EQ(backwards.getBlockCount(), 0u);
    EXPECT_EQ(backwards.readBlocks(0, 1, buffer.data()), Utils::resOutOfBounds);
}

TEST(RandomAccessStreamBlockReader, StreamFailuresAreMappedErrors)
{
    KvTest::MemoryStream stream(patternBytes(0, 4096));
    Utils::RandomAccessStreamBlockReader reader(stream, 512, 512, 0, 0);
    std::vector<std::uint8_t> buffer(4096);
    stream.failSeeks = true;
    EXPECT_EQ(reader.readBlocks(0, 1, buffer.data()), Utils::resInvalidParameter); // EBADF
    stream.failSeeks = false;
    stream.failReads = true;
    EXPECT_EQ(reader.readBlocks(0, 1, buffer.data()), Utils::resIOError);
    stream.failReads = false;
    // The same reader works again once the stream does, so an earlier failure must not stick.
    EXPECT_EQ(reader.readBlocks(0, 8, buffer.data()), Utils::resOK);

    // The end offset is taken as given although the stream has just 4096 bytes. That yields 2^24
    // blocks, so the request below is in bounds and is refused for its size, before the small
    // buffer could be overrun.
    Utils::RandomAccessStreamBlockReader big(stream, 512, 65536, 0, std::uint64_t{1} << 40);
    EXPECT_EQ(big.readBlocks(0, 65536, buffer.data()), Utils::resInvalidParameter); // 4 GiB
}

TEST(RandomAccessStreamBlockReader, ImageThatShrankGivesIncompleteIO)
{
    KvTest::TempPath file("shrinking.img");
    ASSERT_TRUE(KvTest::writeFile(file.path(), patternBytes(0, 8192)));
    KvTest::FileStream stream(file.path());
    ASSERT_TRUE(stream.isOpen());
    Utils::RandomAccessStreamBlockReader reader(stream, 512, 512, 0, 0);
    // The reader was built at 8192 bytes and keeps its 16 blocks, so the request for blocks 8 to
    // 15 passes the bounds check and then finds 1904 of its 4096 bytes.
    ASSERT_EQ(::truncate(file.path().c_str(), 6000), 0);
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_EQ(reader.readBlocks(8, 8, buffer.data()), Utils::resIncompleteIO);
    EXPECT_EQ(reader.readBlocks(0, 8, buffer.data()), Utils::resOK);
}

TEST(BlockRange, Containment)
{
    constexpr std::uint64_t MiB = 1 << 20, GiB = std::uint64_t{1} << 30;
    // The values are owner, offset and length. Ranges of different owners never contain one
    // another, whatever their offsets.
    const DeviceUtils::BlockRange disk2{2, 0, 500 * GiB};
    struct Case {
        DeviceUtils::BlockRange outer;
        DeviceUtils::BlockRange inner;
        bool contained;
    };
    // An example of the wrapping cases: offset 20 with length kMax64 − 5 ends at 2^64 + 14, which
    // wraps to 14 and would seem to lie below the outer end of 110.
    const Case cases[] = {
        {disk2, {2, MiB, 100 * GiB}, true},
        {disk2, {3, MiB, 100 * GiB}, false},
        {disk2, disk2, true},
        {disk2, {2, 500 * GiB, 0}, true},          // empty range at the outer end
        {disk2, {2, 500 * GiB - 1, 2}, false},     // ends one byte past
        {{2, MiB, GiB}, {2, MiB - 1, 10}, false},  // starts one byte before
        {{2, MiB, GiB}, {2, MiB, GiB}, true},
        {{2, MiB, GiB}, {2, MiB + 1, GiB}, false},
        // Ends that do not fit 64 bits must not wrap into "contained".
        {{1, 0, kMax64}, {1, kMax64, 1}, false},
        {{1, 10, 100}, {1, 20, kMax64 - 5}, false},
        {{1, kMax64 - 10, 10}, {1, kMax64 - 5, 5}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outer.contains(c.inner), c.contained)
            << c.inner.owner << ":" << c.inner.offset << "+" << c.inner.length;
}

// Reads at offsets beyond 4 GiB of a sparse image: every offset is 64-bit.
TEST(BlockReaders, ReadMarkersBeyondFourGiBOfASparseImage)
{
    KvTest::TempPath image("sparse.img");
    KvTest::TempPath scratch("marker.bin");
    const auto markers = KvTest::makeSparseImageWithMarkers(image.path(), scratch.path());
    if (markers.empty())
        KV_SKIP_OR_FAIL() << "dd could not write the sparse image";
    // 6 GiB and 300 bytes: the image ends inside a block, which the handle reader leaves out and
    // the stream reader pads.
    const std::uint64_t size = 6442450944ull + 300;

    const int fd = ::open(image.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Utils::HandleBlockReader handleReader(fd, 512, size / 512, 0); // whole blocks only
    KvTest::FileStream stream(image.path());
    ASSERT_TRUE(stream.isOpen());
    // Starting at 2 GiB makes the stream reader add a large start offset to each block's position.
    constexpr std::uint64_t kStart = std::uint64_t{2} << 30;
    Utils::RandomAccessStreamBlockReader streamReader(stream, 512, 4096, kStart, 0);
    // Rounded up: 4 GiB give 1048576 blocks and the 300 bytes one more.
    EXPECT_EQ(streamReader.getBlockCount(), (size - kStart + 4095) / 4096);
    // A separate stream, so that the view and the stream reader do not move the same file
    // position.
    KvTest::FileStream viewStream(image.path());
    Utils::RandomAccessStreamDataView view(viewStream);

    for (const auto& marker : markers) {
        const std::uint64_t end = marker.offset + marker.bytes.size();
        // Handle reader: the blocks around the marker that exist as whole blocks.
        const std::uint64_t first = marker.offset / 512;
        // The end is rounded up to a block border, then cut to the last whole block, as a marker
        // may reach into the final 300 bytes.
        const std::uint64_t last = std::min<std::uint64_t>((end + 511) / 512, size / 512);
        std::vector<std::uint8_t> blocks((last - first) * 512);
        ASSERT_EQ(handleReader.readBlocks(first, static_cast<std::uint32_t>(last - first), blocks.data()), Utils::resOK);
        // Compares no more of the marker than the blocks read can hold, for the same reason.
        const std::size_t within = std::min<std::size_t>(marker.bytes.size(), blocks.size() - (marker.offset - first * 512));
        EXPECT_TRUE(std::equal(marker.bytes.begin(), marker.bytes.begin() + within,
                               blocks.begin() + (marker.offset - first * 512)))
            << "handle reader at " << marker.offset;

        // Stream reader over [2 GiB, end): 4 KiB blocks counted from 2 GiB.
        const std::uint64_t rel = marker.offset - kStart;
        const std::uint64_t sfirst = rel / 4096;
        // The start is rounded down and the end up, so the blocks cover the whole marker. Four
        // bytes at rel 4094 would give blocks 0 up to, but not including, 8193 / 4096 = 2.
        const std::uint64_t slast = (rel + marker.bytes.size() + 4095) / 4096;
        std::vector<std::uint8_t> sblocks((slast - sfirst) * 4096);
        ASSERT_EQ(streamReader.readBlocks(sfirst, static_cast<std::uint32_t>(slast - sfirst), sblocks.data()),
                  Utils::resOK);
        // Here the marker is compared in full, because the last, partial block is readable too.
        EXPECT_TRUE(std::equal(marker.bytes.begin(), marker.bytes.end(), sblocks.begin() + (rel - sfirst * 4096)))
            << "stream reader at " << marker.offset;

        // Stream view.
        const std::uint8_t* data = view.getData(marker.offset, static_cast<std::uint32_t>(marker.bytes.size()));
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(std::equal(marker.bytes.begin(), marker.bytes.end(), data)) << "stream view at " << marker.offset;
    }
    // The zero byte before the straddling marker and the padding after the image's end.
    const std::uint8_t* before = view.getData(markers[0].offset - 4, 4);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(before, before + 4), std::vector<std::uint8_t>(4, 0));
    // 300 + 212 is 512: the view serves the rest of the image's last 512-byte block as zeros.
    const std::uint8_t* padding = view.getData(size, 212);
    ASSERT_NE(padding, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(padding, padding + 212), std::vector<std::uint8_t>(212, 0));
}

} // namespace
