// The map of a device-to-image copy: runs of blocks by state, merged and split as states
// change, its text form read back, and maps read from a file that is damaged or planted
// (a file of its own, apart from the copy's tests, so that the sanitizer build that runs
// the malformed maps compiles only this).

#include "devices/src/ImageCopyMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Devices;

TEST(ImageCopyMapTest, RunsMergeAndSplit)
{
    ImageCopyMap map;
    map.reset("src", 512, 100);
    map.set(10, 5, ImageCopyMap::bsCopied);
    map.set(15, 5, ImageCopyMap::bsCopied);
    map.set(12, 1, ImageCopyMap::bsUnreadable);
    map.set(95, 50, ImageCopyMap::bsFailed); // clipped at the end
    using R = ImageCopyMap::Range;
    EXPECT_EQ(map.getRanges(), (std::vector<R>{{0, 10, ImageCopyMap::bsUntried},
                                               {10, 2, ImageCopyMap::bsCopied},
                                               {12, 1, ImageCopyMap::bsUnreadable},
                                               {13, 7, ImageCopyMap::bsCopied},
                                               {20, 75, ImageCopyMap::bsUntried},
                                               {95, 5, ImageCopyMap::bsFailed}}));
    map.set(12, 1, ImageCopyMap::bsCopied);
    map.set(0, 10, ImageCopyMap::bsCopied);
    EXPECT_EQ(map.getRanges(ImageCopyMap::bsCopied), (std::vector<R>{{0, 20, ImageCopyMap::bsCopied}}));
    EXPECT_EQ(map.countBlocks(ImageCopyMap::bsUntried), 75u);

    // The text form reads back the same, with an awkward source name.
    map.reset("dir/na%me\nwith\ttabs", 4096, 100);
    map.set(1, 2, ImageCopyMap::bsUnreadable);
    ImageCopyMap read;
    ASSERT_EQ(read.parse(map.toText()), Utils::resOK);
    EXPECT_EQ(read.getSource(), map.getSource());
    EXPECT_EQ(read.getBlockSize(), 4096u);
    EXPECT_EQ(read.getRanges(), map.getRanges());

    // A finished copy's digest reads back, and goes with the next change of a block.
    const std::string digest(64, 'a');
    EXPECT_FALSE(map.setImageDigest(std::string(64, 'A')));
    ASSERT_TRUE(map.setImageDigest(digest));
    ImageCopyMap finished;
    ASSERT_EQ(finished.parse(map.toText()), Utils::resOK);
    EXPECT_EQ(finished.getImageDigest(), digest);
    EXPECT_EQ(finished.getRanges(), map.getRanges());
    finished.set(5, 1, ImageCopyMap::bsCopied);
    EXPECT_EQ(finished.getImageDigest(), "");
}

TEST(ImageCopyMapTest, RejectsMalformedMaps)
{
    const std::string head = "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 10\n";
    const char* bodies[] = {
        "",                                // no runs for 10 blocks
        "copied 0 5\n",                    // ends early
        "copied 0 5\nuntried 6 4\n",       // gap
        "copied 0 5\nuntried 4 6\n",       // overlap
        "copied 0 11\n",                   // past the end
        "copied 0 0\ncopied 0 10\n",       // empty run
        "copied 0 18446744073709551615\n", // overflow
        "copied 0 5\nsalvaged 5 5\n",      // unknown state
        "copied 0 x\nuntried 5 5\n",       // not a number
        "copied 0 5\nuntried 5 5",         // last line unended
        "copied -1 5\n",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        ImageCopyMap map;
        map.reset("kept", 512, 3);
        EXPECT_EQ(map.parse(head + body), Utils::resInvalidConfiguration);
        EXPECT_EQ(map.getSource(), "kept");
    }
    const char* heads[] = {
        "Kelvane image map 2\nsource s\nblock-size 512\nblock-count 0\n",
        "Kelvane image map 1\nsource s%4\nblock-size 512\nblock-count 0\n",
        "Kelvane image map 1\nsource s%zz\nblock-size 512\nblock-count 0\n",
        "Kelvane image map 1\nsource s\nblock-size 0\nblock-count 0\n",
        "Kelvane image map 1\nblock-size 512\nsource s\nblock-count 0\n",
        "Kelvane image map 1\nsource s\nblock-size 512\n",
        // A digest that is not 64 lower-case hex digits, one after the runs, two of them.
        "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 0\nimage-digest abc\n",
        "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 0\nimage-digest \n",
        "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 1\nimage-digest "
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\ncopied 0 1\n",
        "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 1\ncopied 0 1\nimage-digest "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
        "Kelvane image map 1\nsource s\nblock-size 512\nblock-count 1\nimage-digest "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nimage-digest "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\ncopied 0 1\n",
    };
    for (const char* text : heads) {
        SCOPED_TRACE(text);
        ImageCopyMap map;
        EXPECT_EQ(map.parse(text), Utils::resInvalidConfiguration);
    }
    ImageCopyMap empty;
    EXPECT_EQ(empty.parse("Kelvane image map 1\nsource s\nblock-size 512\nblock-count 0\n"), Utils::resOK);
}
