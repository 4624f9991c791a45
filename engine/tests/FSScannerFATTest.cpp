// The FAT scanner on small volumes written byte by byte: the order in which it asks for
// sectors, how it reads chained and unchained directories, which directories it believes,
// how finish elects owners and hangs orphans, and the runs it gives files. The Hostile
// cases feed it loops, self-references and numbers past the volume.

#include "engine/src/FileSystems/FAT/FSScannerFAT.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include "engine/tests/FileSystemTestSupport.h"
#include "engine/tests/SmallFATVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace FileSystems;
using KvTest::SmallFATVolume;

namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Drives a scanner the way the volume analyzer does for one volume; answers the sectors
// it was told.
struct DirectScan {
    DirectScan(SmallFATVolume& image, FSScannerOptions options) : DirectScan(image, options, image.layout()) {}
    DirectScan(SmallFATVolume& image, FSScannerOptions options, const FileSystemInfo& layout)
        : view(image.bytes), volume(layout), scanner(view, options, layout)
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
    EXPECT_EQ(scan.scanner.fat().copiesLoaded(), 2u);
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

// A file's runs never hold more than its chain, or for a deleted file whose first cluster
// is free, the free clusters from there: a size that claims more is cut (the engine then
// reports the file partial). Files whose bytes may be another's are marked doubtful.
TEST(FSScannerFAT, FilesGetRunsFromTheirChainOrOneContiguousRun)
{
    struct Case {
        const char* what;
        std::function<void(SmallFATVolume&)> fat;
        bool deleted;
        std::uint32_t size;
        Runs expected;  // in sectors of 512 bytes from the data area: converted below
        bool doubtful;
    };
    const std::vector<Case> cases{
        {"exact chain, fragmented", [](SmallFATVolume& v) { v.chain({10, 11, 20}); }, false, 1500,
         {{10, 1024}, {20, 512}}, false},
        {"chain one cluster short", [](SmallFATVolume& v) { v.chain({10, 11}); }, false, 1500, {{10, 1024}}, false},
        // A chain longer than the size holds bytes the size cuts off, or the size is right and
        // the chain went astray: either way the file is not vouched for.
        {"chain one cluster long", [](SmallFATVolume& v) { v.chain({10, 11, 12, 13}); }, false, 1500, {{10, 2048}},
         true},
        {"chain ending in a free entry where the size ends",
         [](SmallFATVolume& v) {
             v.setFATEntry(10, 11);
             v.chain({30}), v.chain({31}), v.chain({32});
         },
         false, 1024, {{10, 1024}}, true},
        // A deleted file's run over free clusters is guessed: its bytes (zeros here) do not
        // prove it.
        {"deleted, first entry free", [](SmallFATVolume&) {}, true, 1500, {{10, 1500}}, true},
        {"deleted, free run ends at a used cluster", [](SmallFATVolume& v) { v.chain({11}); }, true, 1500,
         {{10, 512}}, false},
        {"deleted, first cluster used by another chain", [](SmallFATVolume& v) { v.chain({10, 11}); }, true, 1024,
         {{10, 1024}}, true},
        // Three sound chains elsewhere keep the FAT believable beside one broken chain.
        {"chain looping back",
         [](SmallFATVolume& v) {
             v.chain({10, 11});
             v.setFATEntry(11, 10);
             v.chain({30}), v.chain({31}), v.chain({32});
         },
         false, 1024, {{10, 1024}}, true},
        {"chain leaving the volume",
         [](SmallFATVolume& v) {
             v.setFATEntry(10, 0x7000);
             v.chain({30}), v.chain({31}), v.chain({32});
         },
         false, 1024, {{10, 512}}, false},
        // Copies that were there but too damaged to believe leave the guessed run unvouched.
        {"a FAT too broken to believe", [](SmallFATVolume& v) { v.setFATEntry(10, 0x7000); }, false, 1024,
         {{10, 1024}}, true},
        {"empty file", [](SmallFATVolume&) {}, false, 0, {}, false},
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
        EXPECT_EQ(scan.volume.root->children[0]->isInDoubt(), c.doubtful);
    }
}

// Two FAT copies, damaged apart as random damage leaves them: a file is vouched for only when
// the copies agree on its chain, or exactly one copy's walk ends where its size says; a
// chain that runs through another file's clusters vouches for neither file, unless two copies
// alike lead into the other file's first cluster.
TEST(FSScannerFAT, FATCopiesThatDisagreeVouchOnlyForAChainThatFits)
{
    // Links the clusters in order in one copy and ends the chain there.
    const auto chainIn = [](SmallFATVolume& v, std::uint32_t copy, const std::vector<std::uint32_t>& clusters) {
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i)
            v.setFATEntry(clusters[i], clusters[i + 1], copy);
        v.setFATEntry(clusters.back(), 0xFFFF, copy);
    };
    struct Case {
        const char* what;
        std::function<void(SmallFATVolume&)> fat;
        Runs expected;  // of FILE (first cluster 10, 1,500 bytes): clusters and bytes
        bool doubtful;
    };
    const std::vector<Case> cases{
        {"both copies agree", [&](SmallFATVolume& v) { chainIn(v, 0, {10, 11, 20}), chainIn(v, 1, {10, 11, 20}); },
         {{10, 1024}, {20, 512}}, false},
        {"the first copy's entry leads to a free cluster",
         [&](SmallFATVolume& v) { chainIn(v, 0, {10, 11}), v.setFATEntry(11, 40, 0), chainIn(v, 1, {10, 11, 12}); },
         {{10, 1536}}, false},
        {"the first copy's entry leads into OTHER's chain, one cluster too many",
         [&](SmallFATVolume& v) { chainIn(v, 0, {10, 11, 30, 31}), chainIn(v, 1, {10, 11, 12}); }, {{10, 1536}}, false},
        {"the second copy's entry leads astray", [&](SmallFATVolume& v) {
             chainIn(v, 0, {10, 11, 12}), chainIn(v, 1, {10, 50}); }, {{10, 1536}}, false},
        {"each copy's walk fits the size", [&](SmallFATVolume& v) {
             chainIn(v, 0, {10, 11, 12}), chainIn(v, 1, {10, 60, 61}); }, {{10, 1536}}, true},
        {"no walk fits the size", [&](SmallFATVolume& v) {
             chainIn(v, 0, {10, 11, 12, 13}), chainIn(v, 1, {10, 11}); }, {{10, 2048}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFATVolume image(fsFAT16, 2);
        image.file(image.rootSector(), 0, "FILE    BIN", 10, 1500);
        // OTHER holds clusters 30 and 31 in both copies.
        image.file(image.rootSector(), 1, "OTHER   BIN", 30, 1024);
        chainIn(image, 0, {30, 31});
        chainIn(image, 1, {30, 31});
        c.fat(image);
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        ASSERT_EQ(scan.volume.root->children.size(), 2u);
        Runs expected;
        for (const auto& [cluster, length] : c.expected)
            expected.emplace_back(image.clusterSector(static_cast<std::uint32_t>(cluster)) * 512, length);
        const VolumeObjectImpl& file = *scan.volume.root->children[0];
        EXPECT_EQ(file.runs, expected);
        EXPECT_EQ(file.isInDoubt(), c.doubtful) << (file.isInDoubt() ? file.verdict.getWhy() : "");
        EXPECT_FALSE(scan.volume.root->children[1]->isInDoubt());
    }

    // The copies walk a file's chain alike up to its last cluster and give that cluster
    // different words, neither an end mark, where the sector holding them went bad in both
    // (it holds a word no FAT writes): the links vouch for the file's clusters, as for a file
    // of one cluster, which needs none. Copies that differ before, or a sector that shows no
    // damage (a copy may then say the file goes on), vouch for nothing.
    struct LastWordCase {
        const char* what;
        std::uint64_t size;
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> second;
        bool damaged;
        Runs expected; // of ONE when it is vouched for: clusters and bytes
    };
    const std::vector<LastWordCase> lastWordCases{
        {"one cluster", 400, {10, 50, 51}, {10, 60, 61, 62}, true, {{10, 512}}},
        {"two clusters", 1000, {10, 11, 50}, {10, 11, 60, 61}, true, {{10, 1024}}},
        {"the copies differ before the last", 1000, {10, 50, 51}, {10, 60, 61}, true, {}},
        {"no damage shown", 400, {10, 50, 51}, {10, 60, 61, 62}, false, {}},
    };
    for (const LastWordCase& c : lastWordCases) {
        SCOPED_TRACE(c.what);
        SmallFATVolume image(fsFAT16, 2);
        image.file(image.rootSector(), 0, "ONE     BIN", 10, c.size);
        chainIn(image, 0, c.first);
        chainIn(image, 1, c.second);
        if (c.damaged)
            for (const std::uint32_t copy : {0u, 1u})
                image.setFATEntry(40, 0xFFF3, copy);
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        ASSERT_EQ(scan.volume.root->children.size(), 1u);
        const VolumeObjectImpl& file = *scan.volume.root->children[0];
        EXPECT_EQ(!file.isInDoubt(), !c.expected.empty()) << (file.isInDoubt() ? file.verdict.getWhy() : "");
        if (!c.expected.empty()) {
            EXPECT_EQ(file.runs, (Runs{{image.clusterSector(10) * 512, c.expected.front().second}}));
        }
    }

    // FILE's chain runs on into OTHER's clusters and ends where FILE's size says. With one
    // copy the chains cannot both be right, and nothing tells which: the link from 10 to 30
    // may be the damage as well as OTHER's entry. Where two copies link 10 to 30 alike, no
    // file begins at 30: OTHER's entry is the damaged one, and FILE is vouched for.
    for (const std::uint32_t fats : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(fats) + " copies");
        SmallFATVolume image(fsFAT16, fats);
        image.file(image.rootSector(), 0, "FILE    BIN", 10, 1536);
        image.file(image.rootSector(), 1, "OTHER   BIN", 30, 1024);
        for (std::uint32_t copy = 0; copy < fats; ++copy)
            for (const std::vector<std::uint32_t>& chain : {std::vector<std::uint32_t>{10, 30, 31}, {20}, {21}, {22}})
                chainIn(image, copy, chain);
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        ASSERT_EQ(scan.volume.root->children.size(), 2u);
        EXPECT_EQ(scan.volume.root->children[0]->isInDoubt(), fats == 1);
        EXPECT_TRUE(scan.volume.root->children[1]->isInDoubt());
    }
}

// A subdirectory of two clusters, 10 and 11. One FAT copy leads from 10 to cluster 50, which
// holds entries of another folder (no "." of its own: a later cluster of that folder). Where
// the copies dispute the chain, the folder is read from its own clusters, never from 50.
TEST(FSScannerFAT, ADirectoryChainTheCopiesDisputeTakesNoOtherFoldersEntries)
{
    for (const bool disputed : {false, true}) {
        SCOPED_TRACE(disputed ? "copies disputing" : "copies agreeing");
        SmallFATVolume image(fsFAT16, 2);
        image.directory(image.rootSector(), 0, "DIR        ", 10);
        image.dots(10, 0);
        image.file(image.clusterSector(10), 2, "FIRST   BIN", 0, 0);
        for (int i = 3; i < 16; ++i)
            image.file(image.clusterSector(10), i, "FILL" + std::to_string(10 + i) + "  BIN", 0, 0);
        image.file(image.clusterSector(11), 0, "SECOND  BIN", 0, 0);
        image.file(image.clusterSector(50), 0, "STRANGERBIN", 0, 0);
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            image.setFATEntry(10, disputed && copy == 0 ? 50 : 11, copy);
            image.setFATEntry(11, 0xFFFF, copy);
            image.setFATEntry(50, 0xFFFF, copy);
        }
        DirectScan scan(image, rootOnly());
        ASSERT_TRUE(scan.volume.root);
        ASSERT_EQ(scan.volume.root->children.size(), 1u);
        std::set<std::string> names;
        for (const auto& child : scan.volume.root->children[0]->children)
            names.insert(child->name);
        EXPECT_EQ(names.count("SECOND.BIN"), 1u);
        EXPECT_EQ(names.count("STRANGER.BIN"), 0u);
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

// Without a FAT a directory's later cluster is reached by nothing. Its entries are kept in a
// folder named after the cluster's position; a guessed run stops at a directory's cluster
// (the file comes out cut, never with the directory's bytes), and a run that nothing else
// claims is vouched for. With a FAT the cluster is left as before; a lost folder whose
// cluster a directory of the tree reads as its own is dropped, so no entry is met twice.
TEST(FSScannerFAT, WithoutAFATALaterDirectoryClusterBecomesALostFolderAndGuessesStopAtDirectories)
{
    const auto make = [](SmallFATVolume& image) {
        image.directory(image.rootSector(), 0, "SUB        ", 10);
        image.dots(10, 0);
        image.file(image.clusterSector(10), 2, "A       TXT", 30, 1024);
        image.garbage(image.clusterSector(11));
        // SUB's second cluster, as a directory grows after its files were written.
        image.file(image.clusterSector(20), 0, "B       TXT", 40, 1024);
        image.file(image.clusterSector(20), 1, "C       TXT", 19, 1024);
        // D's second cluster begins with bytes that pass for a long-name part, and nothing
        // else: no folder.
        image.file(image.rootSector(), 1, "D       TXT", 60, 1024);
        std::uint8_t* part = image.bytes.data() + image.clusterSector(61) * 512;
        const char16_t units[13] = {u'A', u'B', 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        part[0] = 0x41;
        part[11] = 0x0F;
        for (int i = 0; i < 13; ++i) {
            part[at[i]] = static_cast<std::uint8_t>(units[i]);
            part[at[i] + 1] = static_cast<std::uint8_t>(units[i] >> 8);
        }
    };
    {
        SCOPED_TRACE("no FAT believed");
        SmallFATVolume image;
        make(image);
        image.setFATEntry(0, 0x1234);
        image.garbage(image.fatStart());
        DirectScan scan(image, wholeDataArea());
        ASSERT_TRUE(scan.volume.root);
        const VolumeObjectImpl* sub = child(scan.volume.root.get(), "SUB");
        ASSERT_TRUE(sub);
        const VolumeObjectImpl* a = child(sub, "A.TXT");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->runs, (Runs{{image.clusterSector(30) * 512, 1024}}));
        // Copies that are there but too damaged to believe leave a guess of more than one
        // cluster unvouched, however consistent it is.
        EXPECT_TRUE(a->isInDoubt()) << "two clusters guessed beside a FAT not believed";
        ASSERT_EQ(scan.volume.detached.size(), 1u);
        const VolumeObjectImpl* lost = scan.volume.detached[0].get();
        char expectedName[64];
        std::snprintf(expectedName, sizeof expectedName, "lost-folder-%016llx",
                      static_cast<unsigned long long>(image.clusterSector(20) * 512));
        EXPECT_EQ(lost->name, expectedName);
        EXPECT_EQ(names(lost), (std::vector<std::string>{"B.TXT", "C.TXT"}));
        const VolumeObjectImpl* b = child(lost, "B.TXT");
        const VolumeObjectImpl* c = child(lost, "C.TXT");
        ASSERT_TRUE(b && c);
        EXPECT_EQ(b->runs, (Runs{{image.clusterSector(40) * 512, 1024}}));
        EXPECT_EQ(c->runs, (Runs{{image.clusterSector(19) * 512, 512}})) << "cluster 20 is a directory's";
        const VolumeObjectImpl* d = child(scan.volume.root.get(), "D.TXT");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->runs, (Runs{{image.clusterSector(60) * 512, 1024}}));
    }
    {
        SCOPED_TRACE("a FAT that chains SUB through 10 and 20");
        SmallFATVolume image;
        make(image);
        image.chain({10, 20});
        image.chain({30, 31});
        image.chain({40, 41});
        image.chain({19, 21});
        image.chain({60, 61});
        DirectScan scan(image, wholeDataArea());
        ASSERT_TRUE(scan.volume.root);
        EXPECT_EQ(names(child(scan.volume.root.get(), "SUB")), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
        EXPECT_TRUE(scan.volume.detached.empty());
    }
    {
        // Found first by the walk, cluster 13 is later read by the directory at 12, which an
        // entry of the directory at 20 points at.
        SCOPED_TRACE("a lost folder a directory reads later");
        SmallFATVolume image;
        image.setFATEntry(0, 0x1234);
        image.garbage(image.fatStart());
        image.dots(12, 20);
        image.file(image.clusterSector(13), 0, "X       TXT", 0, 0);
        image.garbage(image.clusterSector(14));
        image.dots(20, 0);
        image.directory(image.clusterSector(20), 2, "DEEP       ", 12);
        FileSystemInfo layout = image.layout();
        layout.SR.add(Extent{image.clusterSector(13), 1});
        layout.SR.add(Extent{image.clusterSector(20), 1});
        FSScannerOptions options;
        options.useLayoutSectorRanges = 1;
        DirectScan scan(image, options, layout);
        ASSERT_EQ(scan.volume.detached.size(), 1u);
        const VolumeObjectImpl* top = scan.volume.detached[0].get();
        EXPECT_EQ(top->dataOffset, image.clusterSector(20) * 512);
        EXPECT_EQ(names(child(top, "DEEP")), std::vector<std::string>{"X.TXT"});
        std::size_t xs = 0;
        std::vector<const VolumeObjectImpl*> pending{scan.volume.root.get(), top};
        while (!pending.empty()) {
            const VolumeObjectImpl* o = pending.back();
            pending.pop_back();
            if (!o)
                continue;
            xs += o->name == "X.TXT";
            for (const auto& c : o->children)
                pending.push_back(c.get());
        }
        EXPECT_EQ(xs, 1u) << "the lost folder at 13 is dropped: its entry is DEEP's";
    }
}
