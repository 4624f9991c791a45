// The weight the FAT chains of a volume's live files give its cluster size.

#include "engine/src/FileSystems/FAT/ChainSizeFit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace FileSystems;

namespace {

// When the live files' chains set a volume in doubt: none fits its cluster size, and two or
// more are against it or another size fits them; one file whose chain ends elsewhere than its
// size says is that file's damage alone.
TEST(ChainSizeFit, TwoChainsOrAnotherSizeTheyFitContradictAClusterSize)
{
    using File = ChainSizeFit::File;
    struct Case {
        const char* name;
        std::vector<File> files;
        std::uint32_t against;  // under 4096-byte clusters
    };
    const Case cases[] = {
        {"chains of files of two clusters or more that fit", {{5000, 2}, {9000, 3}, {900, 2}}, 0},
        {"one chain one cluster short, nothing else", {{5000, 1}, {900, 1}}, 0},
        {"two chains against it", {{5000, 1}, {9000, 2}, {900, 1}}, 2},
        {"one chain against it, which fits 2048", {{5000, 3}, {600, 1}}, 1},
        {"files of no size or without clusters", {{0, 3}, {5000, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChainSizeFit::contradictingChains(c.files, 4096), c.against);
    }
}

} // namespace
