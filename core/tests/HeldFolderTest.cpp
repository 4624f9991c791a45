// The held output folder: a file is written whole under a name nothing has, nothing planted
// in the folder is replaced or followed, nothing is written once the folder was moved away
// from its path, and part files are removed only where a stopped run's record proves them
// its own.

#include "core/src/HeldFolder.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/PartFile.h"
#include "core/src/PartRecord.h"
#include "testsupport/KilledRunParts.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The id of a process that has ended and been reaped.
pid_t goneProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(HeldFolder, AFileIsWrittenWholeAndLeavesNoPartFile)
{
    KvTest::TempFolder temp("held-write");
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(temp / "out/deeper", true), 0);
    const std::string bytes(100000, 'x');
    ASSERT_EQ(Files::PartFile::writeWhole(folder, "a.bin", bytes.data(), bytes.size()), 0);
    EXPECT_EQ(contentOf(temp / "out/deeper/a.bin"), bytes);
    EXPECT_EQ(namesIn(temp / "out/deeper"), (std::set<std::string>{"a.bin"}));
    // Names that are not one component of the folder are refused.
    for (const char* bad : {"", ".", "..", "sub/a.bin", "../a.bin"})
        EXPECT_EQ(Files::PartFile::writeWhole(folder, bad, "x", 1), EINVAL) << bad;
}

// Whatever is planted under the final name stays as it was, and what a link leads to is
// never touched, for every way a file takes a name: written whole, a part named, a file
// moved in.
TEST(HeldFolder, HostilePlantedNamesAreNeitherReplacedNorFollowed)
{
    KvTest::TempFolder temp("held-planted");
    const std::string victims = temp / "victims";
    fs::create_directories(victims + "/folder");
    writeText(victims + "/file", "keep me");
    struct Plant {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const Plant plants[] = {
        {"a file", [](const std::string& p) { writeText(p, "planted"); }},
        {"a link to a file", [&](const std::string& p) { fs::create_symlink(victims + "/file", p); }},
        {"a link to nowhere", [&](const std::string& p) { fs::create_symlink(victims + "/nowhere", p); }},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
        {"a link to a folder", [&](const std::string& p) { fs::create_symlink(victims + "/folder", p); }},
    };
    enum class Way { whole, part, moveIn };
    int number = 0;
    for (const Plant& plant : plants) {
        for (const Way way : {Way::whole, Way::part, Way::moveIn}) {
            SCOPED_TRACE(std::string(plant.what) + " way " + std::to_string(static_cast<int>(way)));
            const std::string out = temp / ("out" + std::to_string(++number));
            Files::HeldFolder folder;
            ASSERT_EQ(folder.open(out, true), 0);
            plant.make(out + "/name");
            const fs::file_status before = fs::symlink_status(out + "/name");
            int result = 0;
            if (way == Way::whole) {
                result = Files::PartFile::writeWhole(folder, "name", "new", 3);
            } else if (way == Way::part) {
                std::string part;
                std::uint64_t recorded = 0;
                Utils::UniqueFd file = folder.createPart(part, recorded);
                ASSERT_TRUE(file.valid());
                ASSERT_EQ(::write(file.get(), "new", 3), 3);
                result = folder.namePart(part, "name");
                folder.removePart(part);
            } else {
                const std::string source = temp / ("source" + std::to_string(number));
                writeText(source, "new");
                result = folder.moveIn(source, "name");
                EXPECT_EQ(contentOf(source), "new") << "the source stays where it was";
            }
            EXPECT_EQ(result, EEXIST);
            EXPECT_EQ(fs::symlink_status(out + "/name").type(), before.type());
            if (fs::is_regular_file(fs::symlink_status(out + "/name"))) {
                EXPECT_EQ(contentOf(out + "/name"), "planted");
            }
            EXPECT_EQ(namesIn(out), (std::set<std::string>{"name"})) << "no part file stays";
            EXPECT_EQ(contentOf(victims + "/file"), "keep me");
            EXPECT_FALSE(fs::exists(victims + "/nowhere"));
            EXPECT_TRUE(fs::is_empty(victims + "/folder"));
        }
    }
}

// The folder moved away and a link put under its name, or the folder gone: nothing more is
// made, named or moved in, neither in the link's target nor in the moved folder.
TEST(HeldFolder, HostileFolderMovedAwayGetsNothingAndTheLinkIsNotFollowed)
{
    KvTest::TempFolder temp("held-moved");
    const std::string target = temp / "target";
    fs::create_directories(target);
    enum class Swap { link, gone, otherFolder };
    for (const Swap swap : {Swap::link, Swap::gone, Swap::otherFolder}) {
        SCOPED_TRACE(static_cast<int>(swap));
        const std::string out = temp / "out";
        const std::string moved = temp / "moved";
        fs::remove_all(out);
        fs::remove_all(moved);
        Files::HeldFolder folder;
        ASSERT_EQ(folder.open(out, true), 0);
        std::string early;
        std::uint64_t recorded = 0;
        Utils::UniqueFd earlyPart = folder.createPart(early, recorded);
        ASSERT_TRUE(earlyPart.valid());
        EXPECT_TRUE(folder.isStillAtPath());

        fs::rename(out, moved);
        if (swap == Swap::link)
            fs::create_directory_symlink(target, out);
        else if (swap == Swap::otherFolder)
            fs::create_directory(out);
        EXPECT_FALSE(folder.isStillAtPath());

        const std::string source = temp / "source";
        writeText(source, "data");
        std::string part;
        EXPECT_FALSE(folder.createPart(part, recorded).valid());
        EXPECT_EQ(errno, Files::HeldFolder::kMovedAway);
        EXPECT_EQ(folder.namePart(early, "early.bin"), Files::HeldFolder::kMovedAway);
        EXPECT_EQ(Files::PartFile::writeWhole(folder, "whole.bin", "x", 1), Files::HeldFolder::kMovedAway);
        EXPECT_EQ(folder.moveIn(source, "moved.bin"), Files::HeldFolder::kMovedAway);
        Files::HeldFolder sub;
        EXPECT_EQ(folder.openSubfolder("sub", true, sub), Files::HeldFolder::kMovedAway);
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(namesIn(moved), (std::set<std::string>{early})) << "only the part made before the move";
        EXPECT_EQ(contentOf(source), "data");
        folder.removePart(early);
        EXPECT_TRUE(fs::is_empty(moved)) << "the part is removed through the held folder";
        fs::remove(out);
    }
}

// Subfolders are made and held under their parent, never through a link.
TEST(HeldFolder, HostileSubfolderLinkIsRefused)
{
    KvTest::TempFolder temp("held-sub");
    fs::create_directories(temp / "target");
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(temp / "out", true), 0);
    fs::create_directory_symlink(temp / "target", temp / "out/linked");
    Files::HeldFolder sub;
    EXPECT_NE(folder.openSubfolder("linked", true, sub), 0);
    EXPECT_FALSE(sub.isOpen());
    ASSERT_EQ(folder.openSubfolder("made", true, sub), 0);
    ASSERT_EQ(Files::PartFile::writeWhole(sub, "f", "1", 1), 0);
    EXPECT_EQ(contentOf(temp / "out/made/f"), "1");
    EXPECT_TRUE(fs::is_empty(temp / "target"));
    // The folder itself opened through a link under its name is refused too.
    Files::HeldFolder viaLink;
    EXPECT_NE(viaLink.open(temp / "out/linked", false), 0);
}

// A part file goes only where the record of a run that is gone proves it that run's own:
// the very file it made (device and inode), at the name it made, reached without a link.
// Files of a part's name that no record names (a card's files written whole), a file that
// took a recorded part's name, a part behind a folder swapped for a link, the parts of a run
// still going and those a forged record names all stay. Records are input: a planted one
// proves nothing.
TEST(HeldFolder, HostilePartFilesGoOnlyWhereAStoppedRunsRecordProvesThemItsOwn)
{
    KvTest::TempFolder temp("held-stale");
    const std::string out = temp / "out";
    const std::vector<std::string> left = KvTest::partsOfAKilledRun(out, {"", "a/b", "swapped", "taken"});
    ASSERT_EQ(left.size(), 4u);
    // A card's files of part names, written whole; another file under a recorded part's
    // name; the folder of a part swapped for a link to a folder with a file of its name.
    const std::string gone = std::to_string(goneProcess());
    const std::vector<std::string> cards = {out + "/.kvsave-" + gone + "-1.part", out + "/a/b/.kvsave-4242-1.part",
                                            out + "/a/.kvsave-1-7.part"};
    for (const std::string& path : cards)
        writeText(path, "a card's file");
    fs::remove(left[3]);
    writeText(left[3], "took the name");
    const std::string victims = temp / "victims";
    fs::create_directories(victims);
    writeText(victims + "/" + fs::path(left[2]).filename().string(), "keep me");
    fs::rename(out + "/swapped", temp / "moved");
    fs::create_directory_symlink(victims, out + "/swapped");
    // A record planted by hand names a card's file by its own device and inode, with a first
    // line that does not name the record.
    struct stat card {};
    ASSERT_EQ(::stat(cards[0].c_str(), &card), 0);
    writeText(out + "/.kvparts-0123456789abcdef",
              "Kelvane part record 1 1 1\npart 1 " + std::to_string(card.st_dev) + " " +
                  std::to_string(card.st_ino) + " . " + fs::path(cards[0]).filename().string() + "\n");
    // A run still going, with its own part.
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(out, false), 0);
    auto record = std::make_shared<Files::PartRecord>();
    ASSERT_EQ(record->open(folder), 0);
    folder.recordPartsIn(record, "");
    Files::PartFile live;
    ASSERT_TRUE(live.create(folder, 0644).valid());

    EXPECT_EQ(Files::LeftoverFiles::removeStaleParts(folder), 2u);
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_FALSE(fs::exists(left[1]));
    EXPECT_TRUE(fs::exists(temp / "moved" / fs::path(left[2]).filename())) << "a part out of reach stays";
    EXPECT_EQ(contentOf(victims + "/" + fs::path(left[2]).filename().string()), "keep me");
    EXPECT_EQ(contentOf(left[3]), "took the name");
    for (const std::string& path : cards)
        EXPECT_EQ(contentOf(path), "a card's file") << path;
    // The stopped run's record went with its parts; the forged one and the live one stay.
    std::set<std::string> records;
    for (const std::string& name : namesIn(out))
        if (Files::PartRecord::isRecordName(name))
            records.insert(name);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(records.count(".kvparts-0123456789abcdef"));
    // The live run's part stays, and its record goes once every part of it has ended.
    std::set<std::string> before = namesIn(out);
    ASSERT_EQ(live.keep("whole.jpg"), 0);
    record->close();
    EXPECT_TRUE(fs::exists(out + "/whole.jpg"));
    EXPECT_EQ(Files::LeftoverFiles::removeStaleParts(folder), 0u);
    std::set<std::string> after = namesIn(out);
    EXPECT_EQ(after.count(".kvparts-0123456789abcdef"), 1u);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& name) { return Files::PartRecord::isRecordName(name); }), 1);

    // The names a part file gets are the ones recognised.
    EXPECT_EQ(Files::HeldFolder::partOwner(".kvsave-" + gone + "-1.part"), std::stoi(gone));
    EXPECT_EQ(Files::HeldFolder::partOwner("photo.jpg"), 0);
}

// The rename used by path callers: never over an existing name, a link included.
TEST(HeldFolder, RenameNoReplaceRefusesATakenName)
{
    KvTest::TempFolder temp("held-rename");
    writeText(temp / "a", "a");
    writeText(temp / "b", "b");
    fs::create_symlink(temp / "b", temp / "c");
    EXPECT_EQ(Files::HeldFolder::renameNoReplace(AT_FDCWD, temp / "a", AT_FDCWD, temp / "b"), EEXIST);
    EXPECT_EQ(Files::HeldFolder::renameNoReplace(AT_FDCWD, temp / "a", AT_FDCWD, temp / "c"), EEXIST);
    EXPECT_EQ(contentOf(temp / "b"), "b");
    EXPECT_EQ(Files::HeldFolder::renameNoReplace(AT_FDCWD, temp / "a", AT_FDCWD, temp / "d"), 0);
    EXPECT_EQ(contentOf(temp / "d"), "a");
    EXPECT_FALSE(fs::exists(temp / "a"));
}

} // namespace
