// The volume analyzer's controls and its one ascending walk over several volumes, and the
// file-system facade's handles and factories.

#include "engine/src/FileSystems/FileSystemFactory.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include "engine/tests/FileSystemTestSupport.h"
#include "engine/tests/SmallFATVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace FileSystems;
using KvTest::SmallFATVolume;

namespace {

// A device of `sectors` sectors holding small FAT16 volumes at the given sectors.
struct Device {
    Device(std::uint64_t sectors, const std::vector<std::uint64_t>& starts) : view(std::vector<std::uint8_t>(sectors * 512))
    {
        // The same image is laid down at each start. Nothing here checks that it fits, so start
        // plus image.sectors() has to stay within the device and the starts have to lie at least
        // one image apart. An empty list leaves a device of zeros.
        for (std::uint64_t start : starts) {
            SmallFATVolume image;
            image.file(image.rootSector(), 0, "A       TXT", 10, 100);
            image.chain({10});
            std::copy(image.bytes.begin(), image.bytes.end(), view.bytes().begin() + static_cast<std::ptrdiff_t>(start * 512));
            FileSystemInfo layout = image.layout();
            // The bounds become device sectors, with end one past the last sector; the remaining
            // fields stay as the image gave them.
            layout.start = start;
            layout.end = start + image.sectors();
            layouts.push_back(layout);
        }
    }
    KvTest::MemoryView view;
    std::vector<FileSystemInfo> layouts;
};

} // namespace

TEST(VolumeAnalyzer, RefusesWhatItsStateDoesNotAllow)
{
    Device device(1000, {0});
    VolumeAnalyzerImpl analyzer(device.view);
    // Without a layout there is nothing to walk, so start fails and the state stays idle, which is
    // why the step after it is inactive.
    EXPECT_EQ(analyzer.start(), Utils::resInvalidConfiguration);
    EXPECT_EQ(analyzer.step(), Utils::resInactive);
    EXPECT_EQ(analyzer.removeVolume(0), Utils::resOutOfBounds);
    EXPECT_EQ(analyzer.setOption(4, 1), Utils::resInvalidParameter);
    EXPECT_EQ(analyzer.setOption(3, 1), Utils::resOK);
    // Adding the same layout twice makes two records. That makes index 1 valid for the removal and
    // leaves one record for start.
    EXPECT_EQ(analyzer.addLayout(device.layouts[0]), Utils::resOK);
    EXPECT_EQ(analyzer.addLayout(device.layouts[0]), Utils::resOK);
    EXPECT_EQ(analyzer.removeVolume(1), Utils::resOK);
    EXPECT_EQ(analyzer.records.size(), 1u);
    ASSERT_EQ(analyzer.start(), Utils::resOK);
    // From here until reset the walk is running and the record list is frozen, so adding and
    // removing are refused as busy even with good arguments.
    EXPECT_EQ(analyzer.start(), Utils::resBusy);
    EXPECT_EQ(analyzer.addLayout(device.layouts[0]), Utils::resBusy);
    EXPECT_EQ(analyzer.removeVolume(0), Utils::resBusy);
    // A reset is allowed in the middle of a walk. It drops the records as well as the state, so
    // layouts must be added again before the next start.
    analyzer.reset();
    EXPECT_EQ(analyzer.state, VolumeAnalyzerImpl::stIdle);
    EXPECT_TRUE(analyzer.records.empty());
    EXPECT_EQ(analyzer.options.scanDataArea, 1u);
    EXPECT_EQ(analyzer.options.acceptDirectoriesWithoutDot, 0u);
}

TEST(VolumeAnalyzer, WalksAllVolumesInOneAscendingPass)
{
    Device device(1000, {63, 500});
    FileSystemInfo other = device.layouts[0];
    // The third record covers the same sectors as the first but carries a kind for which no volume
    // gets built. It must not disturb the walk; its volume is still null at the end.
    other.kind = fsNTFS;
    VolumeAnalyzerImpl analyzer(device.view);
    for (const FileSystemInfo& layout : device.layouts)
        analyzer.addLayout(layout);
    analyzer.addLayout(other);
    ASSERT_EQ(analyzer.start(), Utils::resOK);
    // The end is the size of the device, not the end of the last volume.
    EXPECT_EQ(analyzer.end, 1000u);
    EXPECT_EQ(analyzer.position, 0u);
    ASSERT_EQ(analyzer.step(), Utils::resOK);
    EXPECT_EQ(analyzer.position, 63u);  // nothing below the first volume is visited
    std::vector<std::uint64_t> positions{analyzer.position};
    // The step that reaches sector 1000 also leaves the running state, so the loop ends without a
    // failed step. Sorted positions may repeat but may not go back.
    while (analyzer.state == VolumeAnalyzerImpl::stRunning) {
        ASSERT_EQ(analyzer.step(), Utils::resOK);
        positions.push_back(analyzer.position);
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 1000u);
    EXPECT_EQ(analyzer.step(), Utils::resInactive);
    ASSERT_EQ(analyzer.records.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(analyzer.records[i].volume);
        ASSERT_TRUE(analyzer.records[i].volume->root);
        ASSERT_EQ(analyzer.records[i].volume->root->children.size(), 1u);
        // Runs count from the volume's own first sector.
        const auto& run = analyzer.records[i].volume->root->children[0]->runs.at(0);
        // FAT numbers data clusters from 2, so cluster 10 lies 8 clusters into the data area,
        // which begins at sector 3: 11 * 512 = 5632. Both volumes give this same value although
        // they start at 63 and 500.
        EXPECT_EQ(run.first, (3 + 8) * 512u);
    }
    EXPECT_FALSE(analyzer.records[2].volume);
}

TEST(VolumeAnalyzer, FacadeHandlesForwardAndRefuseBadIndexes)
{
    Device device(400, {0, 200});
    VolumeAnalyzer analyzer = createVolumeAnalyzer(&device.view);
    // A search of a blank device runs to its end and finds no layout.
    Device blank(400, {});
    LayoutAnalyzer layouts = createLayoutAnalyzer(&blank.view);
    ASSERT_EQ(layouts.start(), Utils::resOK);
    while (layouts.getState() == 1u)
        ASSERT_EQ(layouts.step(), Utils::resOK);
    EXPECT_EQ(layouts.getState(), 2u);
    EXPECT_EQ(layouts.getLayoutCount(), 0u);
    // A search without results is accepted while the analyzer has no records. The same call is
    // refused below once two layouts are in, so the refusal depends on the analyzer's own list,
    // not on what would be added.
    EXPECT_EQ(analyzer.addLayouts(layouts), Utils::resOK);
    for (const FileSystemInfo& layout : device.layouts)
        EXPECT_EQ(analyzer.addLayout(layout), Utils::resOK);
    EXPECT_EQ(analyzer.addLayouts(layouts), Utils::resNotEmpty);
    ASSERT_EQ(analyzer.start(), Utils::resOK);
    EXPECT_EQ(analyzer.getState(), 1u);
    while (analyzer.getState() == 1u)
        analyzer.step();
    EXPECT_EQ(analyzer.getPosition(), analyzer.getEnd());
    ASSERT_EQ(analyzer.getVolumeCount(), 2u);
    const Volume second = analyzer.volume(1);
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(second.getStart(), 200u);
    const VolumeObject root = second.getRoot();
    ASSERT_TRUE(root.isValid());
    ASSERT_EQ(root.getChildCount(), 1u);
    const VolumeObject file = root.getChild(0);
    // The padded entry "A       TXT" comes out with its spaces dropped and a dot put in. The short
    // name stays empty.
    EXPECT_STREQ(file.getName(), "A.TXT");
    EXPECT_STREQ(file.getShortName(), "");
    EXPECT_EQ(file.getSize(), 100u);
    EXPECT_FALSE(file.isDeleted());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_EQ(file.getRunCount(), 1u);
    EXPECT_EQ(file.getParent().impl(), root.impl());
    // The try block is used instead of EXPECT_THROW because the message is checked too, and its
    // exact text is part of what callers get.
    try {
        root.getChild(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid deque <T> subscript");
    }
    // Both indexes are the first one past the end: there are two volumes and no detached
    // directories.
    EXPECT_THROW(analyzer.volume(2), std::out_of_range);
    EXPECT_THROW(second.getDetached(0), std::out_of_range);
}
