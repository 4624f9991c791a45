// A long unreadable zone on the device: the read cache must not read it block by block
// (on real media each failing read can take seconds), yet must keep every readable block
// at the zone's borders and report exactly the unreadable blocks.

#include "BlockTestSupport.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/DefectHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

using DeviceUtils::BlockReaderCache;
using DeviceUtils::BlockReaderCacheView;
using KvTest::PatternBlockReader;

// Merged runs of the blocks reported unreadable.
class DefectRuns : public DeviceUtils::DefectHandler {
public:
    bool onDefect(std::uint64_t first, std::uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.emplace(first, first + count);
        return true;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        for (const auto& [first, end] : m_blocks) {
            if (!runs.empty() && runs.back().second >= first)
                runs.back().second = std::max(runs.back().second, end);
            else
                runs.emplace_back(first, end);
        }
        return runs;
    }

private:
    std::mutex m_mutex;
    std::multimap<std::uint64_t, std::uint64_t> m_blocks;
};

struct ZoneCase {
    const char* name;
    std::uint64_t deviceBlocks;
    std::uint64_t zoneFirst;
    std::uint64_t zoneBlocks;
};

TEST(HostileBadZone, ALongUnreadableZoneCostsAFewReadsAndKeepsItsBorders)
{
    constexpr std::uint32_t kBlocksPerChunk = BlockReaderCache::kDefaultChunkSize / 512;
    // Each edge chunk may be salvaged block by block (2 × 64 − 1 reads); the zone between
    // costs one failing read and a few probes per doubling and bisection step.
    constexpr int kEdgeReads = 2 * kBlocksPerChunk - 1;
    for (const ZoneCase& c : {
             ZoneCase{"32 MiB, unaligned", 100000, 10007, 65536},
             ZoneCase{"chunk-aligned", 20000, 64 * 20, 64 * 100},
             ZoneCase{"to the device's end", 20000, 5003, 20000 - 5003},
             ZoneCase{"three chunks", 4000, 1000, 3 * 64},
         }) {
        SCOPED_TRACE(c.name);
        PatternBlockReader reader(512, c.deviceBlocks);
        for (std::uint64_t b = c.zoneFirst; b < c.zoneFirst + c.zoneBlocks; ++b)
            reader.badBlocks.insert(b);
        DefectRuns defects; // outlives the cache, whose thread calls it
        BlockReaderCache cache(reader);
        cache.setDefectHandler(&defects);
        {
            BlockReaderCacheView view(cache);
            std::vector<std::uint8_t> expected(4096);
            for (std::uint64_t offset = 0; offset < c.deviceBlocks * 512; offset += 4096) {
                const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(4096, c.deviceBlocks * 512 - offset));
                const std::uint8_t* data = view.getData(offset, size);
                ASSERT_NE(data, nullptr) << offset;
                for (std::uint32_t i = 0; i < size; i += 512) {
                    const std::uint64_t block = (offset + i) / 512;
                    const bool bad = block >= c.zoneFirst && block < c.zoneFirst + c.zoneBlocks;
                    if (bad)
                        std::fill(expected.begin(), expected.begin() + 512, 0);
                    else
                        KvTest::fillPattern(expected.data(), offset + i, 512);
                    ASSERT_EQ(std::memcmp(data + i, expected.data(), 512), 0) << "block " << block;
                }
            }
        }
        EXPECT_EQ(defects.merged(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                        {c.zoneFirst, c.zoneFirst + c.zoneBlocks}}));
        int steps = 0;
        for (std::uint64_t chunks = c.zoneBlocks / kBlocksPerChunk + 2; chunks > 0; chunks /= 2)
            ++steps;
        EXPECT_LE(reader.failedReads(), 2 * kEdgeReads + 2 * steps + 4)
            << "a zone of " << c.zoneBlocks << " blocks";
    }
}

} // namespace
