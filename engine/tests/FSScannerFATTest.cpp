// The FAT scanner on small volumes written byte by byte: the order in which it asks for
// sectors, how it reads chained and unchained directories, which directories it believes,
// how finish elects owners and hangs orphans, and the runs it gives files. The Hostile
// cases feed it loops, self-references and numbers past the volume.

#include "engine/src/FileSystems/FSScannerFAT.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include "engine/tests/FileSystemTestSupport.h"
#include "engine/tests/SmallFATVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace FileSystems;
using KvTest::SmallFATVolume;

namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Drives a scanner the way the volume analyzer does for one volume; answers the sectors
// it was told.
struct DirectScan {
    DirectScan(SmallFATVolume& image, FSScannerOptions options)
        : view(image.bytes), volume(image.layout()), scanner(view, options, image.layout())
    {
        scanner.volume = &volume;
        EXPECT_EQ(scanner.prepare(), Utils::resOK);
        const std::uint64_t end = image.sectors();
        for (std::uint64_t v = 0; v < end && told.size() < 100000;) {
            told.push_back(v);
            scanner.nextPosition(v);
            v = std::max(scanner.next, v + 1);
        }
        scanner.finish();
    }

    KvTest::MemoryView view;
    VolumeImpl volume;
    FSScannerFAT scanner;
    std::vector<std::uint64_t> told;
};

FSScannerOptions rootOnly()
{
    FSScannerOptions options;
    options.scanDataArea = 0;
    return options;
}

FSScannerOptions wholeDataArea()
{
    FSScannerOptions options;
    options.scanDataArea = 1;
    return options;
}

const VolumeObjectImpl* child(const VolumeObjectImpl* directory, const std::string& name)
{
    if (!directory)
        return nullptr;
    for (const auto& c : directory->children)
        if (c->name == name)
            return c.get();
    return nullptr;
}

// Child names other than "." and "..", in order.
std::vector<std::string> names(const VolumeObjectImpl* directory)
{
    std::vector<std::string> out;
    if (directory)
        for (const auto& c : directory->children)
            if (c->name != "." && c->name != "..")
                out.push_back(c->name);
    return out;
}

// Every object below the volume's starting points, counted without recursion.
std::size_t objectCount(const VolumeImpl& volume)
{
    std::vector<const VolumeObjectImpl*> pending;
    if (volume.root)
        pending.push_back(volume.root.get());
    for (const auto& d : volume.detached)
        pending.push_back(d.get());
    std::size_t count = 0;
    while (!pending.empty()) {
        const VolumeObjectImpl* o = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& c : o->children)
            pending.push_back(c.get());
    }
    return count;
}

} // namespace

TEST(FSScannerFAT, AsksForFATCopiesThenRootThenQueuedClusters)
{
    SmallFATVolume image(fsFAT16, 2, 4);
    image.directory(image.rootSector(), 0, "SUB        ", 7);
    image.chain({7});
    image.setFATEntry(7, 0xFFFF, 1);
    image.dots(7, 0);
    image.file(image.clusterSector(7), 2, "A       TXT", 0, 0);
    DirectScan scan(image, rootOnly());
    // Reserved sectors 0-3, FAT copies at 4 and 5, root region at 6, data from 7, where the
    // walk jumps to the queued subdirectory.
    const std::vector<std::uint64_t> expected{0, 4, 5, 6, 7, image.clusterSector(7)};
    EXPECT_EQ(scan.told, expected);
    EXPECT_EQ(scan.scanner.fatCopiesLoaded, 2u);
    ASSERT_TRUE(scan.volume.root);
    EXPECT_EQ(names(child(scan.volume.root.get(), "SUB")), std::vector<std::string>{"A.TXT"});
}

TEST(FSScannerFAT, ReadsADirectoryAlongItsChainOrClusterByClusterWhenTheChainIsBroken)
{
    struct Case {
        const char* what;
        std::function<void(SmallFATVolume&)> fat;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"chain 10-11-15", [](SmallFATVolume& v) { v.chain({10, 11, 15}); }, {"A.TXT", "B.TXT", "C.TXT"}},
        {"chain ends at 11", [](SmallFATVolume& v) { v.chain({10, 11}); }, {"A.TXT", "B.TXT"}},
        {"chain broken by a free entry", [](SmallFATVolume& v) { v.setFATEntry(10, 11); },
         {"A.TXT", "B.TXT", "X.TXT"}},
        {"no FAT believed", [](SmallFATVolume& v) { v.setFATEntry(0, 0x1234); v.garbage(v.fatStart()); },
         {"A.TXT", "B.TXT", "X.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFATVolume image;
        image.directory(image.rootSector(), 0, "SUB        ", 10);
        image.dots(10, 0);
        image.file(image.clusterSector(10), 2, "A       TXT", 0, 0);
        image.file(image.clusterSector(11), 0, "B       TXT", 0, 0);
        image.file(image.clusterSector(12), 0, "X       TXT", 0, 0);
        image.garbage(image.clusterSector(13));
        image.file(image.clusterSector(15), 0, "C       TXT", 0, 0);
        c.fat(image);
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        EXPECT_EQ(names(child(scan.volume.root.get(), "SUB")), c.expected);
    }
}

TEST(FSScannerFAT, BelievesAFoundDirectoryOnlyWhenItsDotNamesItsOwnCluster)
{
    for (const std::uint32_t dot : {20u, 21u, 2u}) {
        SCOPED_TRACE(dot);
        SmallFATVolume image;
        image.chain({20});
        image.dots(20, 0, dot);
        image.file(image.clusterSector(20), 2, "ORPHAN  TXT", 0, 0);
        DirectScan scan(image, wholeDataArea());
        if (dot == 20) {
            ASSERT_EQ(scan.volume.detached.size(), 1u);
            EXPECT_EQ(names(scan.volume.detached[0].get()), std::vector<std::string>{"ORPHAN.TXT"});
        } else {
            EXPECT_TRUE(scan.volume.detached.empty());
        }
    }
}

TEST(FSScannerFAT, WithoutDataAreaScanOnlyDirectoriesReachableFromTheRootAreRead)
{
    SmallFATVolume image;
    image.directory(image.rootSector(), 0, "SUB        ", 10);
    image.chain({10});
    image.dots(10, 0);
    image.chain({30});
    image.dots(30, 0);
    image.file(image.clusterSector(30), 2, "ORPHAN  TXT", 0, 0);
    EXPECT_TRUE(DirectScan(image, rootOnly()).volume.detached.empty());
    EXPECT_EQ(DirectScan(image, wholeDataArea()).volume.detached.size(), 1u);
}

TEST(FSScannerFAT, TheLiveEntryOwnsADirectoryAndTheDeletedOneIsItsDuplicate)
{
    for (const bool liveFirst : {true, false}) {
        SCOPED_TRACE(liveFirst);
        SmallFATVolume image;
        image.directory(image.rootSector(), liveFirst ? 0 : 1, "LIVE       ", 10);
        image.directory(image.rootSector(), liveFirst ? 1 : 0, "\xE5" "EAD       ", 10);
        image.chain({10});
        image.dots(10, 0);
        image.file(image.clusterSector(10), 2, "A       TXT", 0, 0);
        DirectScan scan(image, wholeDataArea());
        ASSERT_TRUE(scan.volume.root);
        const VolumeObjectImpl* live = child(scan.volume.root.get(), "LIVE");
        const VolumeObjectImpl* dead = child(scan.volume.root.get(), "?EAD");
        ASSERT_TRUE(live && dead);
        EXPECT_EQ(names(live), std::vector<std::string>{"A.TXT"});
        EXPECT_TRUE(dead->children.empty());
        EXPECT_EQ(dead->duplicateOf, live);
        EXPECT_TRUE(dead->deleted);
        EXPECT_EQ(dead->score, 0.5f);
        EXPECT_EQ(live->duplicateOf, nullptr);
    }
}

TEST(FSScannerFAT, AnOrphanHangsUnderTheDirectoryItsDotDotNamesElseStaysDetached)
{
    struct Case {
        std::uint32_t parent;
        bool hung;
    };
    for (const Case c : {Case{10, true}, Case{0, false}, Case{50, false}}) {
        SCOPED_TRACE(c.parent);
        SmallFATVolume image;
        image.directory(image.rootSector(), 0, "SUB        ", 10);
        image.chain({10});
        image.dots(10, 0);
        image.chain({30});
        image.dots(30, c.parent);
        image.file(image.clusterSector(30), 2, "ORPHAN  TXT", 0, 0);
        DirectScan scan(image, wholeDataArea());
        ASSERT_TRUE(scan.volume.root);
        const VolumeObjectImpl* sub = child(scan.volume.root.get(), "SUB");
        ASSERT_TRUE(sub);
        if (c.hung) {
            ASSERT_EQ(sub->children.size(), 3u);
            const VolumeObjectImpl* orphan = sub->children.back().get();
            EXPECT_TRUE(orphan->deleted);
            EXPECT_EQ(orphan->parent, sub);
            EXPECT_EQ(orphan->containerOffset, sub->dataOffset);
            EXPECT_EQ(names(orphan), std::vector<std::string>{"ORPHAN.TXT"});
            EXPECT_TRUE(scan.volume.detached.empty());
        } else {
            EXPECT_EQ(sub->children.size(), 2u);
            ASSERT_EQ(scan.volume.detached.size(), 1u);
            EXPECT_TRUE(scan.volume.detached[0]->deleted);
        }
    }
}

TEST(FSScannerFAT, FilesGetRunsFromTheirChainOrOneContiguousRun)
{
    struct Case {
        const char* what;
        std::function<void(SmallFATVolume&)> fat;
        bool deleted;
        std::uint32_t size;
        Runs expected;  // in sectors of 512 bytes from the data area: converted below
    };
    const std::vector<Case> cases{
        {"exact chain, fragmented", [](SmallFATVolume& v) { v.chain({10, 11, 20}); }, false, 1500,
         {{10, 1024}, {20, 512}}},
        {"chain one cluster short", [](SmallFATVolume& v) { v.chain({10, 11}); }, false, 1500, {{10, 1500}}},
        {"chain one cluster long", [](SmallFATVolume& v) { v.chain({10, 11, 12, 13}); }, false, 1500,
         {{10, 1500}}},
        {"deleted, first entry free", [](SmallFATVolume&) {}, true, 1500, {{10, 1500}}},
        {"chain looping back", [](SmallFATVolume& v) { v.chain({10, 11}); v.setFATEntry(11, 10); }, false, 1024,
         {{10, 1024}}},
        {"chain leaving the volume", [](SmallFATVolume& v) { v.setFATEntry(10, 0x7000); }, false, 1024,
         {{10, 1024}}},
        {"empty file", [](SmallFATVolume&) {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFATVolume image;
        image.file(image.rootSector(), 0, c.deleted ? "\xE5ILE    BIN" : "FILE    BIN", 10, c.size);
        c.fat(image);
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        ASSERT_EQ(scan.volume.root->children.size(), 1u);
        Runs expected;
        for (const auto& [cluster, length] : c.expected)
            expected.emplace_back(image.clusterSector(static_cast<std::uint32_t>(cluster)) * 512, length);
        EXPECT_EQ(scan.volume.root->children[0]->runs, expected);
    }
}

TEST(FSScannerFAT, ALabelLessFAT32RootIsRead)
{
    SmallFATVolume image(fsFAT32);
    image.file(image.rootEntries(), 0, "A       TXT", 5, 10);
    image.chain({5});
    image.directory(image.rootEntries(), 1, "SUB        ", 6);
    image.chain({6});
    image.dots(6, 0);
    image.file(image.clusterSector(6), 2, "B       TXT", 0, 0);
    for (const FSScannerOptions& options : {rootOnly(), wholeDataArea()}) {
        DirectScan scan(image, options);
        ASSERT_TRUE(scan.volume.root);
        EXPECT_EQ(names(scan.volume.root.get()), (std::vector<std::string>{"A.TXT", "SUB"}));
        EXPECT_EQ(names(child(scan.volume.root.get(), "SUB")), std::vector<std::string>{"B.TXT"});
        EXPECT_TRUE(scan.volume.detached.empty());
    }
}

TEST(FSScannerFAT, HostileEntriesPointingToTheirOwnDirectoryItsParentOrTheRootMakeNoLoop)
{
    for (const FSScannerOptions& options : {rootOnly(), wholeDataArea()}) {
        SmallFATVolume image(fsFAT32);
        image.directory(image.rootEntries(), 0, "SUB        ", 6);
        image.chain({6});
        image.dots(6, 0);
        image.directory(image.clusterSector(6), 2, "SELF       ", 6);
        image.directory(image.clusterSector(6), 3, "ROOT       ", 2);
        image.directory(image.clusterSector(6), 4, "INNER      ", 7);
        image.chain({7});
        image.dots(7, 6);
        image.directory(image.clusterSector(7), 2, "UP         ", 6);
        image.directory(image.clusterSector(7), 3, "UPUP       ", 2);
        DirectScan scan(image, options);
        // Every object is reached once from the volume's starting points: the tree is acyclic
        // and holds all objects made.
        EXPECT_EQ(objectCount(scan.volume),
                  static_cast<std::size_t>(scan.volume.directoryCount + scan.volume.fileCount));
        ASSERT_TRUE(scan.volume.root);
        EXPECT_TRUE(child(scan.volume.root.get(), "SUB"));
    }
}

TEST(FSScannerFAT, HostileLoopInADirectoryChainEnds)
{
    SmallFATVolume image;
    image.directory(image.rootSector(), 0, "SUB        ", 10);
    image.chain({10, 11});
    image.setFATEntry(11, 10);
    image.dots(10, 0);
    image.file(image.clusterSector(10), 2, "A       TXT", 0, 0);
    image.file(image.clusterSector(11), 0, "B       TXT", 0, 0);
    image.garbage(image.clusterSector(12));
    DirectScan scan(image, wholeDataArea());
    ASSERT_TRUE(scan.volume.root);
    EXPECT_EQ(names(child(scan.volume.root.get(), "SUB")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(FSScannerFAT, HostileSizesAndClustersPastTheVolumeGiveRunsInsideIt)
{
    SmallFATVolume image;
    image.file(image.rootSector(), 0, "HUGE    BIN", 100, 0xFFFFFFFF);
    image.file(image.rootSector(), 1, "\xE5UGE    BIN", 110, 0xFFFFFFFF);
    image.file(image.rootSector(), 2, "FAR     BIN", 0x0FFFFFF0, 4096);
    image.file(image.rootSector(), 3, "EDGE    BIN", SmallFATVolume::kClusters + 2, 4096);
    image.directory(image.rootSector(), 4, "FARDIR     ", 0xFFFF);
    // The record claims far more clusters than the volume holds.
    FileSystemInfo layout = image.layout();
    layout.blockCount = 0x0FFFFFF5;
    KvTest::MemoryView view(image.bytes);
    VolumeImpl volume(layout);
    {
        FSScannerFAT scanner(view, wholeDataArea(), layout);
        scanner.volume = &volume;
        scanner.prepare();
        for (std::uint64_t v = 0; v < image.sectors(); v = std::max(scanner.next, v + 1))
            scanner.nextPosition(v);
        scanner.finish();
    }
    ASSERT_TRUE(volume.root);
    const std::uint64_t volumeBytes = image.sectors() * 512;
    for (const auto& object : volume.root->children) {
        SCOPED_TRACE(object->name);
        for (const auto& [offset, length] : object->runs) {
            EXPECT_LT(offset, volumeBytes);
            EXPECT_LE(offset + length, volumeBytes);
        }
    }
    const VolumeObjectImpl* huge = child(volume.root.get(), "HUGE.BIN");
    const VolumeObjectImpl* far = child(volume.root.get(), "FAR.BIN");
    const VolumeObjectImpl* edge = child(volume.root.get(), "EDGE.BIN");
    ASSERT_TRUE(huge && far && edge);
    EXPECT_EQ(huge->runs.size(), 1u);
    EXPECT_TRUE(far->runs.empty());
    EXPECT_TRUE(edge->runs.empty());
}

TEST(FSScannerFAT, HostileRecordsWithNoClusterSizeOrFarPositionsEnd)
{
    SmallFATVolume image;
    image.file(image.rootSector(), 0, "A       TXT", 10, 100);
    struct Case {
        const char* what;
        std::function<void(FileSystemInfo&)> change;
    };
    const std::vector<Case> cases{
        {"cluster size 0", [](FileSystemInfo& l) { l.blockSize = 0; }},
        {"data area past the volume", [](FileSystemInfo& l) { l.relativeDataSector = 1ull << 62; }},
        {"root region huge", [](FileSystemInfo& l) { l.fat.lengthOfRootDirectory = 0xFFFFFE00u; }},
        {"many FAT copies", [](FileSystemInfo& l) { l.numberOfFATs = 0xFFFFFFFFu; }},
        {"FAT far away", [](FileSystemInfo& l) { l.fat.offsetOfFirstFAT = 0xFFFFFE00u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileSystemInfo layout = image.layout();
        c.change(layout);
        KvTest::MemoryView view(image.bytes);
        VolumeAnalyzerImpl analyzer(view);
        ASSERT_EQ(analyzer.addLayout(layout), Utils::resOK);
        ASSERT_EQ(analyzer.start(), Utils::resOK);
        int steps = 0;
        while (analyzer.state == VolumeAnalyzerImpl::stRunning && steps < 1000000) {
            analyzer.step();
            ++steps;
        }
        EXPECT_EQ(analyzer.state, VolumeAnalyzerImpl::stDone);
    }
}
