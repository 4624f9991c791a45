/*
 * Pins the exact text that layouts, volume objects and whole volumes print, and the bookkeeping of
 * the object tree behind it. Objects are built by a helper against a volume, which counts them
 * from construction to destruction; they are then moved into the tree under the root or into the
 * detached list. The dump tests walk that tree and compare the captured log line by line. Others
 * check parents, adoption and the counts, and that a loop of duplicates or a very deep chain still
 * comes to an end.
 */
#include "testsupport/LogCapture.h"

#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/VolumeImpl.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using FileSystems::FileSystemInfo;
using FileSystems::VolumeImpl;
using FileSystems::VolumeObjectImpl;

namespace {

// The object is tied to the volume through a plain pointer and is counted there, so the volume has
// to outlive it. Sectors are stored as byte offsets and printed as sectors again; the fixed
// container offset is what shows up as ContainerSector 600 in the expected texts.
std::unique_ptr<VolumeObjectImpl> object(VolumeImpl& volume, bool directory, const std::string& name,
                                         std::uint64_t dataSector, float score = 1.0f)
{
    auto o = std::make_unique<VolumeObjectImpl>(&volume, directory);
    o->name = name;
    o->dataOffset = dataSector * 512;
    o->containerOffset = 600 * 512;
    o->score = score;
    return o;
}

// The numbers agree with each other: two FATs of 102400 bytes after offset 512 end at 205312,
// which is sector 401, and the root directory's 16384 bytes are 32 sectors, so data begins at 433.
// The 24891 blocks of four sectors then end at 99997, inside the volume's 100000 sectors.
FileSystemInfo fat16Layout()
{
    FileSystemInfo info;
    info.kind = FileSystems::fsFAT16;
    info.start = 63;
    info.end = 100063;
    info.score = 1.0f;
    info.relativeDataSector = 433;
    info.blockSize = 2048;
    info.blockCount = 24891;
    info.SR.add({0, 1});
    // A range is given as start and length but printed as start and exclusive end, so {401, 32}
    // reads [401,433>.
    info.SR.add({401, 32});
    info.numberOfFATs = 2;
    info.fat.lengthOfFAT = 102400;
    info.fat.offsetOfFirstFAT = 512;
    info.fat.offsetOfRootDirectory = 205312;
    info.fat.lengthOfRootDirectory = 16384;
    return info;
}

TEST(FileSystemInfo, Descriptions)
{
    EXPECT_EQ(fat16Layout().description(),
              "FAT16 Sectors [63 - 100063] Score 1.000000 RelativeDataSector 433 BlockSize 2048 BlockCount 24891 "
              "SR [0,1>,[401,433> NumberOfFATs 2 LengthOfFAT 102400 OffsetOfFirstFAT 512 OffsetOfRootDirectory 205312 "
              "LengthOfRootDirectory 16384");

    // No sector ranges are added here, which leaves two spaces after SR in the expected text. The
    // last field is a root cluster where FAT16 prints the offset and length of its root directory.
    FileSystemInfo fat32;
    fat32.kind = FileSystems::fsFAT32;
    fat32.start = 2048;
    fat32.end = 616448;
    fat32.score = 0.533333f;
    fat32.blockSize = 4096;
    fat32.blockCount = 76646;
    fat32.numberOfFATs = 2;
    fat32.fat32.lengthOfFAT = 307200;
    fat32.fat32.offsetOfFirstFAT = 16384;
    fat32.fat32.rootDirectoryCluster = 2;
    EXPECT_EQ(fat32.description(),
              "FAT32 Sectors [2048 - 616448] Score 0.533333 RelativeDataSector 0 BlockSize 4096 BlockCount 76646 SR  "
              "NumberOfFATs 2 LengthOfFAT 307200 OffsetOfFirstFAT 16384 RootDirectoryCluster 2");

    FileSystemInfo unknown;
    unknown.kind = FileSystems::fsNTFS;
    // The FAT count is set on purpose: for NTFS the text must stop after SR and not print it.
    unknown.numberOfFATs = 2;
    EXPECT_EQ(unknown.description(), "NTFS Sectors [0 - 0] Score 0.000000 RelativeDataSector 0 BlockSize 0 BlockCount 0 SR ");

    // The stream's own formatting is left as it was.
    std::ostringstream stream;
    // The score is printed with six fixed decimals. If that setting stayed on the caller's stream,
    // the 0.5 written next would come out as 0.500000.
    fat16Layout().describe(stream);
    stream << ' ' << 0.5f;
    EXPECT_EQ(stream.str().substr(stream.str().size() - 4), " 0.5");

    // The value 77 stands for a kind outside the list, which must get a name too rather than fail.
    const std::vector<std::pair<FileSystems::EFileSystemKind, std::string>> names = {
        {FileSystems::fsUnknown, "Unknown"}, {FileSystems::fsFAT12, "FAT12"}, {FileSystems::fsFAT16, "FAT16"},
        {FileSystems::fsFAT32, "FAT32"},     {FileSystems::fsExFAT, "exFAT"}, {FileSystems::fsNTFS, "NTFS"},
        {static_cast<FileSystems::EFileSystemKind>(77), "Unknown"}};
    for (const auto& [kind, name] : names)
        EXPECT_EQ(FileSystems::fileSystemKindName(kind), name);
}

TEST(VolumeObjectImpl, Descriptions)
{
    VolumeImpl volume(fat16Layout());
    auto longName = object(volume, false, "Holiday Photo.jpg", 1000);
    // A short name adds the second quoted part after the slash; the objects below have none and
    // print a single name. The score here uses the stream's default form, so 1 and 0.5 appear
    // without padding zeros.
    longName->shortName = "HOLIDA~1.JPG";
    longName->size = 12345;
    EXPECT_EQ(longName->description(),
              "'Holiday Photo.jpg'/'HOLIDA~1.JPG' Size 12345 Type F Deleted false Score 1 ContainerSector 600 DataSector 1000");

    auto deleted = object(volume, false, "_EADME.TXT", 1004, 0.5f);
    deleted->deleted = true;
    deleted->size = 10;
    EXPECT_EQ(deleted->description(), "'_EADME.TXT' Size 10 Type F Deleted true Score 0.5 ContainerSector 600 DataSector 1004");

    auto owner = object(volume, true, "DCIM", 1008, 0.0f);
    owner->containerOffset = 0;
    auto duplicate = object(volume, true, "DCIM", 1008);
    // The link does not own its target, so owner has to live as long as duplicate is described.
    // The target's full description is nested in brackets, with its own score and container sector
    // to tell the two apart.
    duplicate->duplicateOf = owner.get();
    EXPECT_EQ(duplicate->description(),
              "'DCIM' Size 0 Type D Deleted false Score 1 ContainerSector 600 DataSector 1008 "
              "[Duplicate of 'DCIM' Size 0 Type D Deleted false Score 0 ContainerSector 0 DataSector 1008]");
    // None of these objects was put into the volume's tree, so the counts come from construction
    // alone.
    EXPECT_EQ(volume.fileCount, 2);
    EXPECT_EQ(volume.directoryCount, 2);
}

TEST(VolumeObjectImpl, HostileDuplicateLoopEnds)
{
    VolumeImpl volume(fat16Layout());
    auto a = object(volume, true, "A", 10);
    auto b = object(volume, true, "B", 20);
    // Each object names the other as its original. A description that followed the links without a
    // limit would not return; this one must show at least one nested level and then mark the cut
    // with dots.
    a->duplicateOf = b.get();
    b->duplicateOf = a.get();
    const std::string text = a->description();
    EXPECT_NE(text.find("[Duplicate of 'B'"), std::string::npos);
    EXPECT_NE(text.find("..."), std::string::npos);
}

TEST(VolumeImpl, DumpLines)
{
    KvTest::LogCapture log;
    VolumeImpl volume(fat16Layout());
    volume.root = object(volume, true, "", 401);
    auto dcim = object(volume, true, "DCIM", 1008);
    dcim->addChild(object(volume, false, "IMG_0001.JPG", 1012));
    volume.root->addChild(std::move(dcim));
    auto gone = object(volume, false, "_MG_0002.JPG", 1020, 0.5f);
    gone->deleted = true;
    volume.root->addChild(std::move(gone));
    // A null return means the directory was taken over.
    EXPECT_EQ(volume.addDetachedDirectory(object(volume, true, "", 2000, 0.0f)), nullptr);
    auto file = object(volume, false, "LOOSE.TXT", 3000);
    // A refused object is handed back to the caller, so assigning the result to file restores
    // ownership. Dropping the result would destroy the object.
    file = volume.addDetachedDirectory(std::move(file));
    EXPECT_NE(file, nullptr);  // a file is not taken as a detached directory
    EXPECT_EQ(volume.detached.size(), 1u);

    volume.dump();
    // Objects are indented by two spaces per level, starting at two for the root: DCIM has four
    // and the picture in it six. Children appear in the order they were added, and a detached
    // directory starts again at two.
    const std::vector<std::string> expected = {
        "      ==== Volume dump begin ====",
        "      Volume root directory:",
        "  '' Size 0 Type D Deleted false Score 1 ContainerSector 600 DataSector 401",
        "    'DCIM' Size 0 Type D Deleted false Score 1 ContainerSector 600 DataSector 1008",
        "      'IMG_0001.JPG' Size 0 Type F Deleted false Score 1 ContainerSector 600 DataSector 1012",
        "    '_MG_0002.JPG' Size 0 Type F Deleted true Score 0.5 ContainerSector 600 DataSector 1020",
        "      Detached directory 0",
        "  '' Size 0 Type D Deleted false Score 0 ContainerSector 600 DataSector 2000",
        "      ==== Volume dump end ====",
    };
    EXPECT_EQ(log.texts(), expected);
}

TEST(VolumeImpl, DumpWithoutRoot)
{
    KvTest::LogCapture log;
    VolumeImpl volume(fat16Layout());
    volume.addDetachedDirectory(object(volume, true, "A", 10));
    volume.addDetachedDirectory(object(volume, true, "B", 20));
    volume.dump();
    // With a null root its heading is left out as well. Detached directories are numbered from 0
    // in the order they were added.
    const std::vector<std::string> expected = {
        "      ==== Volume dump begin ====",
        "      Detached directory 0",
        "  'A' Size 0 Type D Deleted false Score 1 ContainerSector 600 DataSector 10",
        "      Detached directory 1",
        "  'B' Size 0 Type D Deleted false Score 1 ContainerSector 600 DataSector 20",
        "      ==== Volume dump end ====",
    };
    EXPECT_EQ(log.texts(), expected);
}

TEST(VolumeObjectImpl, ParentsAndAdoption)
{
    VolumeImpl volume(fat16Layout());
    auto a = object(volume, true, "A", 10);
    auto b = object(volume, true, "B", 20);
    a->addChild(object(volume, false, "1", 30));
    b->addChild(object(volume, false, "2", 40));
    b->addChild(object(volume, false, "3", 50));
    // Adoption appends after the children already there and keeps their order, so "1" followed by
    // "2" and "3" reads "123". It must also set each parent pointer anew, or the moved children
    // would still point to b.
    a->adoptChildren(*b);
    EXPECT_TRUE(b->children.empty());
    ASSERT_EQ(a->children.size(), 3u);
    std::string names;
    for (const auto& child : a->children) {
        EXPECT_EQ(child->parent, a.get());
        names += child->name;
    }
    EXPECT_EQ(names, "123");
    // Adopting from itself must change nothing; moving a list onto its own end could lose or
    // repeat the children.
    a->adoptChildren(*a);
    EXPECT_EQ(a->children.size(), 3u);
    EXPECT_TRUE(a->isDirectory && !a->isFile);
    EXPECT_TRUE(a->children[0]->isFile && !a->children[0]->isDirectory);
}

TEST(VolumeImpl, DestroyingTheTreeUncountsEveryObject)
{
    auto volume = std::make_unique<VolumeImpl>(fat16Layout());
    volume->root = object(*volume, true, "", 1);
    for (int i = 0; i < 3; ++i) {
        auto dir = object(*volume, true, "D" + std::to_string(i), 10);
        for (int j = 0; j < 4; ++j) {
            auto sub = object(*volume, true, "S", 20);
            sub->addChild(object(*volume, false, "F", 30));
            sub->addChild(object(*volume, false, "G", 40));
            dir->addChild(std::move(sub));
        }
        volume->root->addChild(std::move(dir));
    }
    volume->addDetachedDirectory(object(*volume, true, "X", 50));
    // One root, three D directories, four S in each of them and the detached X make 17
    // directories. Two files in each of the 12 S directories make 24.
    EXPECT_EQ(volume->directoryCount, 1 + 3 + 12 + 1);
    EXPECT_EQ(volume->fileCount, 24);
    // A subtree taken out and destroyed on its own uncounts itself too.
    volume->root->children.pop_back();
    // The removed branch held one D, four S and eight files, so five directories and eight files
    // are gone.
    EXPECT_EQ(volume->directoryCount, 1 + 2 + 8 + 1);
    EXPECT_EQ(volume->fileCount, 16);
    volume->root.reset();
    // The detached list is separate from the root's tree, so X stays counted until this list is
    // cleared.
    volume->detached.clear();
    EXPECT_EQ(volume->directoryCount, 0);
    EXPECT_EQ(volume->fileCount, 0);
}

// A chain of 100,000 nested directories, as a crafted medium could make the scanner build:
// destroying and dumping it must not recurse once per level.
TEST(VolumeImpl, HostileDeepChainIsDumpedAndDestroyed)
{
    constexpr int kLevels = 100000;
    KvTest::LogCapture log;
    auto volume = std::make_unique<VolumeImpl>(fat16Layout());
    volume->root = object(*volume, true, "", 1);
    VolumeObjectImpl* tip = volume->root.get();
    for (int i = 0; i < kLevels; ++i) {
        auto next = object(*volume, true, "D", 2);
        // The address is taken before the move, since next is null afterwards. The tree owns the
        // object from then on and tip merely points to it.
        VolumeObjectImpl* raw = next.get();
        tip->addChild(std::move(next));
        tip = raw;
    }
    EXPECT_EQ(volume->directoryCount, kLevels + 1);
    volume->dump();
    const auto lines = log.texts();
    // Three lines are the begin, the root heading and the end; between them come one line per
    // dumped level and one line for what was cut off.
    ASSERT_EQ(lines.size(), 3 + VolumeObjectImpl::kMaxDumpLevel + 1);
    // The note is the last line but one, indented as the next level would be. With the limit of
    // 256 named in the text, 100001 - 256 = 99745 objects are reported as left out.
    EXPECT_EQ(lines[lines.size() - 2], std::string(2 * VolumeObjectImpl::kMaxDumpLevel, ' ') + "... " +
                                           std::to_string(kLevels + 1 - VolumeObjectImpl::kMaxDumpLevel) +
                                           " objects deeper than 256 levels not dumped");
    VolumeImpl* raw = volume.get();
    // Just the root is destroyed here, so the volume is still alive and its count can be read
    // through raw. Resetting the volume first would leave nothing to check.
    volume->root.reset();
    EXPECT_EQ(raw->directoryCount, 0);
    volume.reset();
}

} // namespace
