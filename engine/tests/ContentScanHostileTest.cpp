// The content scan given a block range that does not fit the device, and a device with
// unreadable blocks. A file of its own, apart from the scan's other tests, so that the
// sanitizer build that runs these compiles only them.
#include "ContentScanFixture.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

using KvTest::ContentScan;
using KvTest::MediumBuilder;
using KvTest::OfferedFile;

TEST_F(ContentScan, ARangeThatDoesNotFitTheDeviceIsAConfigurationError)
{
    MediumBuilder builder(1 << 20); // 2048 blocks
    KV::DeviceReference* card = attach(builder);
    KvTest::LogCapture log;
    ASSERT_EQ(engine->setBlockRange(512, 2048, 4096), Utils::resOK);
    EXPECT_EQ(engine->scan(card), Utils::resInvalidConfiguration);
    EXPECT_TRUE(log.hasTextStartingWith("Native begin block 2048 outside valid range [0, 2048>"));
    EXPECT_EQ(counters->readersOpened, 0);
}

TEST_F(ContentScan, UnreadableBlocksAreReportedAndTheScanGoesOn)
{
    MediumBuilder builder = scatteredSamples();
    const KvTest::SampleFile& png = sample("plasma.png");
    const std::uint64_t pngBlock = builder.placed[0].offset / 512;
    ASSERT_EQ(builder.placed[0].file, &png);
    KvTest::MediumSpec medium;
    medium.bytes = builder.bytes();
    medium.badBlocks = {pngBlock + 5, 6000};
    KV::DeviceReference* card = attach(medium);
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    ASSERT_EQ(listener.defects.size(), 2u);
    EXPECT_EQ(listener.defects[0], (std::pair<std::uint64_t, std::uint32_t>{pngBlock + 5, 1}));
    EXPECT_EQ(listener.defects[1], (std::pair<std::uint64_t, std::uint32_t>{6000, 1}));
    // The file over the bad block comes out with a hole of zeros only after the listener
    // heard of that block; every other file is whole.
    for (const auto& placed : builder.placed) {
        SCOPED_TRACE(placed.file->name);
        const OfferedFile* file = offered(*placed.file);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->completions, 1);
        if (placed.file == &png) {
            EXPECT_GE(file->defectsSeenAtEnd, 1u);
            std::vector<std::uint8_t> expected = png.bytes;
            std::fill(expected.begin() + 5 * 512, expected.begin() + 6 * 512, 0);
            EXPECT_EQ(file->writer->bytes, expected);
            // Marked before it was finished: it must not pass for a whole file.
            EXPECT_EQ(file->writer->holes, 1);
        } else {
            EXPECT_EQ(file->writer->bytes, placed.file->bytes);
            EXPECT_EQ(file->writer->holes, 0);
        }
    }
}

// A zone of unreadable blocks longer than the read cache, inside a photo: the writer, coming
// back for the photo's bytes, reads the zone's chunks again. Each unreadable block is told of
// once all the same, so that the count the user is given is the device's.
TEST_F(ContentScan, EachUnreadableBlockIsToldOnceThoughItsChunksAreReadAgain)
{
    const KvTest::SampleFile& jpeg = sample("exif.jpg");
    MediumBuilder builder(6 << 20);
    builder.place(jpeg, 0);
    KvTest::MediumSpec medium;
    medium.bytes = builder.bytes();
    constexpr std::uint64_t kFirst = 4, kCount = (3 << 20) / 512;
    for (std::uint64_t block = kFirst; block < kFirst + kCount; ++block)
        medium.badBlocks.insert(block);
    KV::DeviceReference* card = attach(medium);
    ASSERT_EQ(engine->setCacheSize(1 << 20), Utils::resOK);
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    std::uint64_t told = 0;
    std::uint64_t toldAgain = 0;
    std::set<std::uint64_t> blocks;
    for (const auto& [first, count] : listener.defects) {
        told += count;
        for (std::uint64_t block = first; block < first + count; ++block)
            toldAgain += blocks.insert(block).second ? 0 : 1;
    }
    EXPECT_EQ(toldAgain, 0u);
    EXPECT_EQ(told, kCount);
    EXPECT_EQ(blocks, medium.badBlocks);
}

} // namespace
