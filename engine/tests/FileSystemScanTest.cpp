// The file-system scan through a whole engine, on FAT images made by mkfs.vfat, sfdisk and
// mtools: files come back under their folders and names with their bytes, deleted ones
// marked, in every level and option, also without partition table or boot sector.

#include "FileSystemCards.h"
#include "FileSystemScanFixture.h"
#include "ImageScan.h"

#include "engine/src/FileSystems/EFileSystemKind.h"
#include "engine/src/MediumName.h"
#include "testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using KvTest::CardVolumeFile;
using KvTest::FileSystemCards;
using KvTest::OfferedFile;
using KvTest::RecordingListener;

#define REQUIRE_CARDS()                                                   \
    const FileSystemCards& cards = FileSystemCards::get();                \
    do {                                                                  \
        if (!cards.problem.empty())                                       \
            KV_SKIP_OR_FAIL() << "FAT images not made: " << cards.problem; \
    } while (false)

// The name without its first letter (a whole UTF-8 sequence).
std::string withoutFirstLetter(const std::string& name)
{
    std::size_t at = name.empty() ? 0 : 1;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
        ++at;
    return name.substr(at);
}

// The offered file of that volume, folder and name; a deleted file with a short name only
// has lost its first letter, so that one is matched on the rest.
const OfferedFile* findOffered(const RecordingListener& listener, const CardVolumeFile& file)
{
    for (const OfferedFile& offered : listener.files) {
        if (offered.volumeStart != file.volumeStart || offered.path != file.path)
            continue;
        if (offered.name == file.name)
            return &offered;
        if (file.deleted && file.shortName && offered.deleted &&
            withoutFirstLetter(offered.name) == withoutFirstLetter(file.name))
            return &offered;
    }
    return nullptr;
}

// Every file the cards put there with data: live ones, and deleted ones whose clusters
// were not taken again, come out whole with their bytes, under their folder and name and
// with their deleted flag. Empty files have no data and are never reported.
void expectEveryFileBack(const RecordingListener& listener, const std::vector<CardVolumeFile>& files,
                         bool deletedToo = true)
{
    std::size_t checked = 0;
    for (const CardVolumeFile& file : files) {
        SCOPED_TRACE(file.image + " " + std::to_string(file.volumeStart) + " " + file.path + file.name);
        const std::vector<std::uint8_t> original = KvTest::readWholeFile(file.source);
        const OfferedFile* offered = findOffered(listener, file);
        if (original.empty() || (file.deleted && !deletedToo)) {
            EXPECT_EQ(offered, nullptr);
            continue;
        }
        if (!offered) {
            std::string names;
            for (const OfferedFile& o : listener.files)
                if (o.volumeStart == file.volumeStart && o.path == file.path)
                    names += " [" + o.name + "]";
            ADD_FAILURE() << "not offered; the folder holds" << names;
            continue;
        }
        EXPECT_EQ(offered->deleted, file.deleted);
        EXPECT_FALSE(offered->foundByContent);
        EXPECT_EQ(offered->size, original.size());
        if (file.overwritten)
            continue;
        EXPECT_EQ(offered->completions, 1);
        ASSERT_NE(offered->writer, nullptr);
        EXPECT_TRUE(offered->writer->bytes == original) << "bytes differ";
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// No folder, name and volume twice.
void expectNoFileTwice(const RecordingListener& listener)
{
    std::set<std::tuple<std::uint64_t, std::string, std::string>> seen;
    for (const OfferedFile& offered : listener.files)
        EXPECT_TRUE(seen.emplace(offered.volumeStart, offered.path, offered.name).second)
            << offered.path << offered.name;
}

using KvTest::FileSystemScan;
using KvTest::scanFileSystem;

TEST_F(FileSystemScan, ToolMadeVolumesComeBackUnderTheirNamesWithTheirBytes)
{
    REQUIRE_CARDS();
    for (const char* image : FileSystemCards::kVolumeImages) {
        SCOPED_TRACE(image);
        RecordingListener listener;
        ASSERT_EQ(scanFileSystem(cards.path(image), listener, 1, 0), Utils::resOK);
        expectEveryFileBack(listener, cards.filesOf(image));
        expectNoFileTwice(listener);
        for (const OfferedFile& offered : listener.files)
            EXPECT_NE(std::string(offered.fileSystemName).find("FAT"), std::string::npos);
        ASSERT_FALSE(listener.progress.empty());
        EXPECT_EQ(listener.progress.back().done, 300000u);
        EXPECT_EQ(listener.progress.back().total, 300000u);
    }
}

// The deep search rebuilds each volume from its boot sector, FATs and directories: once,
// from its own first sector, never again from its FAT or root directory seen at another
// offset (a FAT16 volume of 32 KiB clusters has 64 reserved sectors and a root of 1,024
// entries).
TEST_F(FileSystemScan, TheDeepSearchFindsEachToolMadeVolumeOnce)
{
    REQUIRE_CARDS();
    for (const char* image : FileSystemCards::kVolumeImages) {
        SCOPED_TRACE(image);
        RecordingListener listener;
        ASSERT_EQ(scanFileSystem(cards.path(image), listener, 2, 0), Utils::resOK);
        expectEveryFileBack(listener, cards.filesOf(image));
        expectNoFileTwice(listener);
        for (const OfferedFile& offered : listener.files)
            EXPECT_EQ(offered.volumeStart, 0u) << offered.path << offered.name;
    }
}

// The first FAT copy's first sector destroyed: the boot sector no longer takes the table the
// search finds (the second copy), which still makes no volume of its own at the FAT.
TEST_F(FileSystemScan, TheDeepSearchMakesNoVolumeOfADamagedFATCopy)
{
    REQUIRE_CARDS();
    const std::string source = cards.path("fat16-32k.img");
    KvTest::TempFile image("fs-fat-damaged.img");
    const KvTest::ToolResult copy = KvTest::runTool("cp", {"--sparse=always", source, image.path()});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    std::uint8_t boot[512] = {};
    std::ifstream(source, std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t reserved = boot[14] | boot[15] << 8;
    ASSERT_NE(reserved, 0u);
    {
        std::fstream out(image.path(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(reserved * 512));
        const std::string zeros(512, '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        ASSERT_TRUE(out.good());
    }
    RecordingListener listener;
    ASSERT_EQ(scanFileSystem(image.path(), listener, 2, 0), Utils::resOK);
    expectNoFileTwice(listener);
    std::size_t found = 0;
    for (const OfferedFile& offered : listener.files) {
        EXPECT_EQ(offered.volumeStart, 0u) << offered.path << offered.name;
        found += offered.path.empty() && offered.name == "readme.txt";
    }
    EXPECT_EQ(found, 1u);
}

TEST_F(FileSystemScan, EveryVolumeOfAnExtendedPartitionTableComesBack)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    ASSERT_EQ(scanFileSystem(cards.path(FileSystemCards::kExtendedCard), listener, 1, 0), Utils::resOK);
    const std::vector<CardVolumeFile> files = cards.filesOf(FileSystemCards::kExtendedCard);
    expectEveryFileBack(listener, files);
    expectNoFileTwice(listener);
    std::set<std::uint64_t> volumes;
    std::set<std::string> kinds;
    for (const OfferedFile& offered : listener.files) {
        volumes.insert(offered.volumeStart);
        kinds.insert(offered.fileSystemName);
    }
    EXPECT_EQ(volumes, std::set<std::uint64_t>(std::begin(FileSystemCards::kExtendedCardStarts),
                                               std::end(FileSystemCards::kExtendedCardStarts)));
    EXPECT_EQ(kinds, (std::set<std::string>{"FAT12", "FAT16", "FAT32"}));
    // Reported in the order their data lie on the device: the files the volumes vouch for,
    // then the doubtful ones.
    EXPECT_TRUE(std::is_sorted(listener.files.begin(), listener.files.end(), [](const OfferedFile& a, const OfferedFile& b) {
        return std::make_pair(a.doubtful, a.deviceOffset) < std::make_pair(b.doubtful, b.deviceOffset);
    }));
}

TEST_F(FileSystemScan, DeletedOnlyGivesExactlyTheDeletedFiles)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    ASSERT_EQ(scanFileSystem(cards.path(FileSystemCards::kExtendedCard), listener, 1, 0, true), Utils::resOK);
    std::size_t deleted = 0;
    for (const CardVolumeFile& file : cards.filesOf(FileSystemCards::kExtendedCard)) {
        SCOPED_TRACE(file.path + file.name);
        const OfferedFile* offered = findOffered(listener, file);
        EXPECT_EQ(offered != nullptr, file.deleted);
        deleted += file.deleted;
    }
    EXPECT_EQ(listener.files.size(), deleted);
    for (const OfferedFile& offered : listener.files)
        EXPECT_TRUE(offered.deleted) << offered.path << offered.name;
}

// One card through every level and option: the same files each time; a level or option
// of 3 is refused before anything is reported.
TEST_F(FileSystemScan, LevelAndOptionMatrixOnOneCard)
{
    REQUIRE_CARDS();
    const std::string card = cards.path(FileSystemCards::kExtendedCard);
    const std::vector<CardVolumeFile> files = cards.filesOf(FileSystemCards::kExtendedCard);
    struct Case {
        int level;
        int option;
        Utils::Result result;
    };
    const Case cases[] = {{0, 0, Utils::resOK}, {0, 1, Utils::resOK}, {0, 2, Utils::resOK},
                          {1, 0, Utils::resOK}, {1, 1, Utils::resOK}, {1, 2, Utils::resOK},
                          {2, 0, Utils::resOK}, {2, 1, Utils::resOK}, {2, 2, Utils::resOK},
                          {3, 0, Utils::resInvalidConfiguration}, {0, 3, Utils::resInvalidConfiguration},
                          {-1, 1, Utils::resInvalidConfiguration}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " option " + std::to_string(c.option));
        RecordingListener listener;
        ASSERT_EQ(scanFileSystem(card, listener, c.level, c.option), c.result);
        if (c.result != Utils::resOK) {
            EXPECT_TRUE(listener.files.empty());
            EXPECT_TRUE(listener.progress.empty());
            continue;
        }
        expectEveryFileBack(listener, files);
        expectNoFileTwice(listener);
        EXPECT_EQ(listener.progress.back().done, 300000u);
    }
}

TEST_F(FileSystemScan, AWipedPartitionTableHidesTheVolumeFromLevelZeroOnly)
{
    REQUIRE_CARDS();
    const std::string card = cards.path(FileSystemCards::kWipedCard);
    RecordingListener first;
    ASSERT_EQ(scanFileSystem(card, first, 0, 0), Utils::resOK);
    EXPECT_TRUE(first.files.empty());
    ASSERT_FALSE(first.progress.empty());
    EXPECT_LE(first.progress.back().done, 100000u);
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        RecordingListener listener;
        ASSERT_EQ(scanFileSystem(card, listener, level, 0), Utils::resOK);
        expectEveryFileBack(listener, cards.filesOf(FileSystemCards::kWipedCard));
    }
}

TEST_F(FileSystemScan, AVolumeWithoutBootSectorAndFATsGivesTheFilesOfItsSubfolders)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    ASSERT_EQ(scanFileSystem(cards.path(FileSystemCards::kNoBootVolume), listener, 2, 2), Utils::resOK);
    std::size_t found = 0;
    std::size_t expected = 0;
    for (const CardVolumeFile& file : cards.filesOf(FileSystemCards::kNoBootVolume)) {
        // Without FATs a file is taken to lie in one piece from its first cluster: the live
        // files of subfolders that do.
        if (file.path.empty() || file.deleted || file.name == "in two pieces.bin")
            continue;
        SCOPED_TRACE(file.path + file.name);
        const std::vector<std::uint8_t> original = KvTest::readWholeFile(file.source);
        if (original.empty())
            continue;
        ++expected;
        const auto match = std::find_if(listener.files.begin(), listener.files.end(), [&](const OfferedFile& o) {
            return o.name == file.name && o.writer && o.writer->bytes == original;
        });
        EXPECT_NE(match, listener.files.end());
        found += match != listener.files.end();
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(expected, 4u);
}

TEST_F(FileSystemScan, ProgressEndsAtTheTopAlsoWhenTheListenerDeclinesFiles)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    listener.giveWriter = [](std::size_t index) { return index % 2 == 0; };
    ASSERT_EQ(scanFileSystem(cards.path(FileSystemCards::kExtendedCard), listener, 1, 0), Utils::resOK);
    ASSERT_GT(listener.files.size(), 10u);
    ASSERT_FALSE(listener.progress.empty());
    EXPECT_EQ(listener.progress.back().done, 300000u);
    EXPECT_EQ(listener.progress.back().total, 300000u);
    for (std::size_t i = 1; i < listener.progress.size(); ++i)
        EXPECT_LE(listener.progress[i - 1].done, listener.progress[i].done);
    for (std::size_t i = 0; i < listener.files.size(); ++i) {
        const OfferedFile& file = listener.files[i];
        EXPECT_EQ(file.completions + file.cancellations, file.writerGiven ? 1 : 0);
    }
    EXPECT_EQ(listener.strayResults, 0);
}

TEST_F(FileSystemScan, APauseHoldsTheReportsWhileQueuedFilesStillComeBack)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    KV::Kelvane* engine = nullptr;
    std::thread resumer;
    listener.giveWriter = [&](std::size_t index) {
        if (index == 1) {
            EXPECT_EQ(engine->pause(), Utils::resOK);
            resumer = std::thread([&] {
                // Paused after the second offer: both queued files come back, no third is
                // offered until the resume.
                EXPECT_TRUE(listener.waitFor([](RecordingListener& l) {
                    return l.files.size() >= 2 && l.files[0].completions + l.files[1].completions == 2;
                }));
                {
                    std::lock_guard<std::mutex> lock(listener.mutex());
                    EXPECT_EQ(listener.files.size(), 2u);
                }
                EXPECT_EQ(engine->resume(), Utils::resOK);
            });
        }
        return true;
    };
    const Utils::Result result =
        KvTest::scanImage(cards.path(FileSystemCards::kExtendedCard), KV::smFileSystemNormal, listener,
                          [&](KV::Kelvane& configured) {
                              engine = &configured;
                              configured.setFileSystemOption(0);
                          });
    if (resumer.joinable())
        resumer.join();
    ASSERT_EQ(result, Utils::resOK);
    expectEveryFileBack(listener, cards.filesOf(FileSystemCards::kExtendedCard));
}

TEST_F(FileSystemScan, ACancelMidScanGivesOneResultPerQueuedFile)
{
    REQUIRE_CARDS();
    RecordingListener listener;
    listener.answerFalseAtOffer = 5;
    listener.writerDelayMilliseconds = 2;
    ASSERT_EQ(scanFileSystem(cards.path(FileSystemCards::kExtendedCard), listener, 1, 0), Utils::resCancelled);
    ASSERT_EQ(listener.files.size(), 6u);
    // The file whose offer was answered false is dropped with its writer and never comes
    // back; every one queued before comes back once.
    for (std::size_t i = 0; i < listener.files.size(); ++i)
        EXPECT_EQ(listener.files[i].completions + listener.files[i].cancellations, i < 5 ? 1 : 0) << i;
    EXPECT_EQ(listener.strayResults, 0);
}

// The FAT partitions sfdisk -d lists (types 1, 4, 6, b, c, e), as likely layouts; random
// bytes show none.
TEST_F(FileSystemScan, AnalyzeDeviceCountsTheFATPartitionsOfTheTable)
{
    REQUIRE_CARDS();
    KV_REQUIRE_TOOLS("sfdisk");
    const std::string card = cards.path(FileSystemCards::kExtendedCard);
    const KvTest::ToolResult dump = KvTest::runTool("sfdisk", {"-d", card});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::uint32_t fatPartitions = 0;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t type = line.find("type=");
        if (type == std::string::npos)
            continue;
        const std::string code = line.substr(type + 5, line.find_first_of(", ", type + 5) - type - 5);
        fatPartitions += code == "1" || code == "4" || code == "6" || code == "b" || code == "c" || code == "e";
    }
    ASSERT_EQ(fatPartitions, 4u);

    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    ASSERT_EQ(engine->addVirtualDevice(card), Utils::resOK);
    KvTest::TempFile noise("fs-noise.img");
    std::vector<std::uint8_t> random(1 << 20);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : random)
        byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    KvTest::writeWholeFile(noise.path(), random);
    ASSERT_EQ(engine->addVirtualDevice(noise.path()), Utils::resOK);
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    std::uint32_t likely = 99, unlikely = 99;
    ASSERT_EQ(engine->analyzeDevice(engine->findVirtualDevice(card.c_str())->getIdentifier(), &likely, &unlikely),
              Utils::resOK);
    EXPECT_EQ(likely, fatPartitions);
    ASSERT_EQ(engine->analyzeDevice(engine->findVirtualDevice(noise.path().c_str())->getIdentifier(), &likely,
                                    &unlikely),
              Utils::resOK);
    EXPECT_EQ(likely, 0u);
    EXPECT_EQ(unlikely, 0u);
}

TEST(FileSystemKindName, NamesTheKindsAndMarksOthers)
{
    const std::map<std::uint32_t, std::string> names = {{0, "Unknown"}, {1, "FAT12"}, {2, "FAT16"}, {3, "FAT32"},
                                                        {4, "exFAT"},   {5, "NTFS"},  {6, "<Unknown>"},
                                                        {0xFFFFFFFF, "<Unknown>"}};
    for (const auto& [kind, name] : names)
        EXPECT_EQ(FileSystems::getFileSystemKindName(kind), name) << kind;
}

} // namespace

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_CARDS
