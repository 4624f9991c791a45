/*
 * Checks how a requested scan range is completed or refused for a device, and how a reader
 * presents part of a device in larger blocks. The first test runs a table of ranges through
 * resolve(), which changes the range in place, and compares either the completed ends or the
 * logged refusal. The second reads a patterned in-memory medium through SubsetBlockReader, so each
 * byte tells which native block it came from.
 */
#include "testsupport/LogCapture.h"

#include "engine/src/ScanRange.h"
#include "engine/src/SubsetBlockReader.h"
#include "FakeDevices.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
    const char* name;
    KV::ScanRange range;
    std::uint32_t nativeBlockSize;
    std::uint64_t blockCount;
    bool accepted;
    // The log line of a refusal (the start of it), or the completed range when accepted.
    std::string message;
    // Counted in native blocks even when a virtual block size is set; like sectorEnd, it is
    // compared only for accepted cases, so refusals just carry 0.
    std::uint64_t endBlock;
    std::uint32_t sectorEnd;
};

KV::ScanRange range(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end,
                    std::uint32_t sectorBegin = 0, std::uint32_t sectorEnd = 0)
{
    KV::ScanRange r;
    r.virtualBlockSize = virtualBlockSize;
    r.beginBlock = begin;
    r.endBlock = end;
    r.sectorBegin = sectorBegin;
    r.sectorEnd = sectorEnd;
    return r;
}

TEST(ScanRange, ChecksTheRangeAgainstTheDevice)
{
    // An end of 0 is completed only when a virtual block size is given: 1003 native blocks at 8
    // per virtual block make 125 whole ones, so the end becomes 1000. Without one it stays 0. A
    // sector end of 0 becomes 1 either way.
    const std::vector<RangeCase> cases = {
        {"no range", range(0, 0, 0), 512, 1000, true, "", 0, 1},
        {"whole device in virtual blocks", range(4096, 0, 0), 512, 1003, true, "", 1000, 1},
        {"virtual block size not a multiple", range(1000, 0, 0), 512, 1003, false,
         "Virtual block size 1000 not a multiple of native block size 512", 0, 0},
        // Eight 512-byte blocks are one 4096-byte virtual block; twelve are one and a half.
        {"one virtual block of native blocks", range(4096, 0, 8), 512, 100000, true, "", 8, 1},
        {"native block count not whole virtual blocks", range(4096, 0, 12), 512, 100000, false,
         "Native block count 12 not a multiple of virtual block size 4096", 0, 0},
        {"native block count a multiple of the virtual block size", range(4096, 0, 4096), 512, 100000, true, "",
         4096, 1},
        {"begin at the end", range(512, 1000, 2000), 512, 1000, false,
         "Native begin block 1000 outside valid range [0, 1000>", 0, 0},
        {"end beyond the device", range(512, 10, 1034), 512, 1000, false,
         "Native end block 1034 larger than block count 1000", 0, 0},
        {"sector end beyond the block", range(0, 0, 0, 0, 513), 512, 1000, false,
         "Sector end offset 513 larger than block size 512", 0, 0},
        {"sector range of a virtual block", range(4096, 0, 0, 100, 4096), 512, 8000, true, "", 8000, 4096},
        {"empty sector range", range(0, 0, 0, 7, 7), 512, 1000, false, "Sector begin offset 7 >= Sector end offset 7",
         0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::LogCapture log;
        // The table is const and resolve() writes to the range, so it works on a copy.
        KV::ScanRange r = c.range;
        EXPECT_EQ(r.resolve(c.nativeBlockSize, c.blockCount), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(r.endBlock, c.endBlock);
            EXPECT_EQ(r.sectorEnd, c.sectorEnd);
        } else {
            EXPECT_TRUE(log.hasTextStartingWith(c.message)) << (log.texts().empty() ? "" : log.texts().back());
        }
    }
}

TEST(SubsetBlockReader, PresentsANativeRangeInVirtualBlocks)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(512 * 100);
    // 100 blocks keep every block number within one byte, so no two blocks look alike.
    for (std::size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<std::uint8_t>(i / 512);
    KvTest::MediumSpec spec;
    spec.bytes = bytes;
    KvTest::MemoryBlockReader inner(spec, std::make_shared<KvTest::MediumCounters>());
    Utils::SubsetBlockReader subset(inner, 2048, 10, 30); // native 10..29, 4 per virtual block
    EXPECT_EQ(subset.getBlockCount(), 5u);
    EXPECT_EQ(subset.getBlockSize(), 2048u);
    EXPECT_EQ(subset.getOptimalBlockCount(), 0u);
    std::vector<std::uint8_t> buffer(2 * 2048);
    // Virtual block 3 starts at native 10 + 3 * 4 = 22, so two of them cover native 22 to 29, the
    // end of the subset.
    ASSERT_EQ(subset.readBlocks(3, 2, buffer.data()), Utils::resOK);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 10 + 12 + i / 512) << i;
    EXPECT_EQ(subset.readBlocks(4, 2, buffer.data()), Utils::resOutOfBounds);
    // Start plus count wraps round to 1 here, so a bounds check on the plain sum would let it
    // through.
    EXPECT_EQ(subset.readBlocks(~0ull, 2, buffer.data()), Utils::resOutOfBounds);
    // Reading nothing exactly at the end is allowed.
    EXPECT_EQ(subset.readBlocks(5, 0, buffer.data()), Utils::resOK);
}

} // namespace
