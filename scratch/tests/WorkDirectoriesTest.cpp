// The work folders of scratch files: candidates from the listed volumes, the setting text,
// where scratch files go and what is refused, and the clean-up. Volumes are records whose
// mount points are test folders; the full-disk and read-only cases mount real file
// systems as root (skipped otherwise). How the application describes its devices' volumes
// and the device being scanned is tested in app/tests/WorkVolumesTest.cpp.

#include "scratch/src/ScratchFileRules.h"
#include "scratch/src/WorkDirectories.h"
#include "core/tests/TestFolders.h"
#include "settings/tests/MountNamespace.h"
#include "scratch/tests/WorkFolderTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KvTest::namesIn;
using KvTest::TestWorkDirectories;

// The volume records the application would hand over.
class VolumeList {
public:
    void add(std::vector<std::string> mountPoints, bool fixedDisk = true)
    {
        WorkVolume volume;
        volume.mountPoints = std::move(mountPoints);
        volume.fixedDisk = fixedDisk;
        m_records.push_back(std::move(volume));
    }
    const std::vector<WorkVolume>& records() const { return m_records; }

private:
    std::vector<WorkVolume> m_records;
};

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Three fake fixed volumes ("one" holding the temporary folder, "two", "three"), a
// removable one and the work directories over them, refreshed.
class WorkFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"one", "two", "three", "card"}) {
            const std::string root = m_folder / name;
            fs::create_directories(root);
            fs::permissions(root, fs::perms::owner_all);
        }
        one = m_folder / "one";
        two = m_folder / "two";
        three = m_folder / "three";
        m_work.roots = {one, two, three, m_folder / "card"};
        m_work.tempFolder = one + "/cache/kelvane";
        m_volumes.add({two});
        m_volumes.add({m_folder / "card"}, /*fixedDisk=*/false);
        m_volumes.add({three + "/", m_folder / "three-b"});
        m_volumes.add({m_folder / "one-b", one});
        m_work.setVolumes(m_volumes.records());
        m_work.refresh();
    }
    std::size_t indexOf(const std::string& key) const
    {
        for (std::size_t i = 0; i < m_work.getEntryCount(); ++i)
            if (m_work.getEntry(i).key == key)
                return i;
        ADD_FAILURE() << "no entry " << key;
        return 0;
    }
    std::string scratch(const std::string& folder) const { return WorkDirectories::scratchFolderOf(folder); }
    // Makes count files of size bytes; fails the test when one is refused.
    std::vector<std::string> make(int count, std::uint64_t size = 1)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            Utils::Result result = Utils::resInternalError;
            std::unique_ptr<Files::File> file = m_work.createScratchFile(size, result);
            EXPECT_EQ(result, Utils::resOK);
            if (!file)
                break;
            paths.push_back(file->getPathUtf8());
        }
        return paths;
    }

    KvTest::TempFolder m_folder{"workdirs"};
    VolumeList m_volumes;
    TestWorkDirectories m_work;
    std::string one, two, three;
};

// ---- candidates and the setting text ----

TEST_F(WorkFolders, RefreshListsFixedVolumesByKeyWithTheirDefaults)
{
    KvTest::LogCapture log;
    m_work.refresh();
    // Ascending keys; the temporary folder's volume first by priority, the removable card
    // not at all; a volume's smallest mount point is its key unless one is the temporary
    // folder's volume root.
    EXPECT_EQ(m_work.toString(), one + "|" + one + "/cache/kelvane|true|1;" + three + "|" + three + "|true|2;" + two +
                                     "|" + two + "|true|2");
    EXPECT_EQ(log.countText("MP 1: " + one), 1u);
    EXPECT_EQ(log.countText("MP 0: " + three + "/"), 1u);

    // A mount point that could not be written into the setting text gives no entry.
    m_volumes.add({m_folder / "a;b"});
    m_volumes.add({m_folder / "a|b"});
    m_work.setVolumes(m_volumes.records());
    m_work.refresh();
    EXPECT_EQ(m_work.getEntryCount(), 3u);
}

TEST_F(WorkFolders, ConfigureTakesValidPiecesAndGivesTheRestTheirDefaults)
{
    const std::string defaults = m_work.toString();
    const std::string tempEntry = one + "|" + one + "/cache/kelvane|true|1;";
    const std::string threeDefault = three + "|" + three + "|true|2;";
    struct Case {
        std::string text;
        std::string expected; // the text of the entry for "two"
    };
    const std::vector<Case> cases = {
        {two + "|" + two + "/sub|false|7", two + "|" + two + "/sub|false|7"},
        {two + "|" + two + "/sub|maybe|7", two + "|" + two + "|true|2"},
        {two + "|" + two + "/sub|TRUE|7", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false|0x10", two + "|" + two + "|false|16"},
        {two + "|" + two + "|false|010", two + "|" + two + "|false|8"},
        {two + "|" + two + "|false|-3", two + "|" + two + "|false|-3"},
        {two + "|" + two + "|false|", two + "|" + two + "|false|0"},
        {two + "|" + two + "|false|08", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false|7x", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false| 7", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false|99999999999", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false|7|", two + "|" + two + "|true|2"},
        {two + "|" + two + "|false", two + "|" + two + "|true|2"},
        // The later piece for a key wins; unknown keys and empty pieces change nothing.
        {two + "|" + two + "|false|5;" + two + "|" + two + "/x|true|6", two + "|" + two + "/x|true|6"},
        {";;" + m_folder / "nine" + "|" + m_folder / "nine" + "|false|1;", two + "|" + two + "|true|2"},
        // A folder off the entry's volume, or not absolute, keeps the default folder.
        {two + "|" + one + "/x|false|5", two + "|" + two + "|false|5"},
        {two + "|relative|false|5", two + "|" + two + "|false|5"},
        {two + "|/|false|5", two + "|" + two + "|false|5"},
        // Folders written with "\" separators and a trailing one.
        {two + "|" + two + "\\sub\\|false|4", two + "|" + two + "/sub|false|4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_work.configure(c.text);
        EXPECT_EQ(m_work.toString(), tempEntry + threeDefault + c.expected);
        // What toString writes reads back the same.
        const std::string written = m_work.toString();
        m_work.configure(written);
        EXPECT_EQ(m_work.toString(), written);
    }
    m_work.configure("garbage");
    EXPECT_EQ(m_work.toString(), defaults);
}

TEST_F(WorkFolders, SettersKeepFoldersOnTheirVolumeAndOutOfTheSettingSyntax)
{
    const std::size_t index = indexOf(two);
    EXPECT_TRUE(m_work.setFolder(index, two + "//deeper/"));
    EXPECT_EQ(m_work.getEntry(index).folder, two + "/deeper");
    for (const std::string& refused : {one + "/x", two + "/a;b", two + "/a|b", std::string("deeper"), std::string()}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(m_work.setFolder(index, refused));
        EXPECT_EQ(m_work.getEntry(index).folder, two + "/deeper");
    }
    EXPECT_FALSE(m_work.setFolder(99, two));
    m_work.resetFolder(index);
    EXPECT_EQ(m_work.getEntry(index).folder, two);
    const std::size_t temp = indexOf(one);
    ASSERT_TRUE(m_work.setFolder(temp, one));
    m_work.resetFolder(temp);
    EXPECT_EQ(m_work.getEntry(temp).folder, one + "/cache/kelvane");
    m_work.setEnabled(index, false);
    m_work.setPriority(index, 0);
    EXPECT_EQ(m_work.toString().substr(m_work.toString().rfind(';') + 1), two + "|" + two + "|false|0");
}

// ---- where scratch files go ----

TEST_F(WorkFolders, EveryFileGoesToPriorityOneWhileItAccepts)
{
    m_work.setScannedDevice();
    const std::string first = scratch(one + "/cache/kelvane");
    const std::vector<std::string> paths = make(40, 64 << 10);
    ASSERT_EQ(paths.size(), 40u);
    EXPECT_EQ(modeOf(first), 0700u);
    EXPECT_EQ(modeOf(one + "/cache"), 0700u);
    for (const std::string& path : paths) {
        EXPECT_EQ(path.rfind(first + "/KV", 0), 0u) << path;
        EXPECT_TRUE(ScratchFileRules::isScratchFileName(fs::path(path).filename().string())) << path;
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(fs::file_size(path), std::uintmax_t(64) << 10);
    }
    // Handed over open and at their end.
    Utils::Result result = Utils::resInternalError;
    std::unique_ptr<Files::File> file = m_work.createScratchFile(5000, result);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isOpen());
    EXPECT_EQ(file->getPosition(), 5000u);
    EXPECT_EQ(namesIn(scratch(two)), std::vector<std::string>{});

    // Once it refuses (its folder became writable by others), priority 2 takes over.
    fs::permissions(first, fs::perms::all);
    const std::vector<std::string> later = make(20);
    ASSERT_EQ(later.size(), 20u);
    for (const std::string& path : later)
        EXPECT_TRUE(path.rfind(scratch(two) + "/", 0) == 0 || path.rfind(scratch(three) + "/", 0) == 0) << path;
    EXPECT_EQ(namesIn(first).size(), 41u);
}

TEST_F(WorkFolders, WithTwoEqualEntriesTheOtherIsTriedWhenOneRefuses)
{
    m_work.setPriority(indexOf(one), 2);
    m_work.setEnabled(indexOf(three), false);
    // Entry "one" refuses: its scratch folder's name is taken by a file.
    fs::create_directories(one + "/cache/kelvane");
    std::ofstream(scratch(one + "/cache/kelvane")) << "not a folder";
    const std::vector<std::string> paths = make(200);
    ASSERT_EQ(paths.size(), 200u);
    for (const std::string& path : paths)
        EXPECT_EQ(path.rfind(scratch(two) + "/", 0), 0u) << path;
    // And the other way round: "two" refuses by a link in its folder's place.
    m_work.removeScratchFolder();
    fs::remove(scratch(one + "/cache/kelvane"));
    fs::create_directory_symlink(m_folder / "elsewhere", scratch(two));
    fs::create_directories(m_folder / "elsewhere");
    ASSERT_EQ(make(200).size(), 200u);
    EXPECT_EQ(namesIn(m_folder / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(scratch(one + "/cache/kelvane")).size(), 200u);
}

TEST_F(WorkFolders, DisabledEntriesAreNeverTouched)
{
    m_work.setEnabled(indexOf(one), false);
    m_work.setEnabled(indexOf(three), false);
    // A disabled entry whose folder could never be made does not stop creation.
    std::ofstream(one + "/cache") << "blocks the folder";
    m_work.setScannedDevice();
    EXPECT_FALSE(fs::exists(scratch(three)));
    ASSERT_EQ(make(10).size(), 10u);
    EXPECT_EQ(namesIn(scratch(two)).size(), 10u);
    EXPECT_FALSE(fs::exists(scratch(three)));

    // With every entry disabled nothing is made, and nothing failed.
    m_work.setEnabled(indexOf(two), false);
    Utils::Result result = Utils::resInternalError;
    EXPECT_FALSE(m_work.createScratchFile(1, result));
    EXPECT_EQ(result, Utils::resOK);
    // An enabled entry whose folder cannot be made fails with resAccessDenied.
    m_work.setEnabled(indexOf(one), true);
    EXPECT_FALSE(m_work.createScratchFile(1, result));
    EXPECT_EQ(result, Utils::resAccessDenied);
}

TEST_F(WorkFolders, UnsafeScratchFoldersAreRefusedAndNothingIsWrittenThroughThem)
{
    for (const std::string& key : {one, three})
        m_work.setEnabled(indexOf(key), false);
    const std::string target = m_folder / "target";
    fs::create_directories(target);
    fs::permissions(target, fs::perms::owner_all);
    struct Plant {
        const char* what;
        std::function<void()> make;
        bool needsRoot;
    };
    const std::vector<Plant> plants = {
        {"a link to a private folder", [&] { fs::create_directory_symlink(target, scratch(two)); }, false},
        {"a folder of mode 0777",
         [&] {
             fs::create_directory(scratch(two));
             fs::permissions(scratch(two), fs::perms::all);
         },
         false},
        {"a folder writable by the group",
         [&] {
             fs::create_directory(scratch(two));
             fs::permissions(scratch(two), fs::perms::owner_all | fs::perms::group_write);
         },
         false},
        {"a folder of another owner",
         [&] {
             fs::create_directory(scratch(two));
             fs::permissions(scratch(two), fs::perms::owner_all);
             ASSERT_EQ(::chown(scratch(two).c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        if (plant.needsRoot && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << plant.what << ": changing an owner needs root\n";
            continue;
        }
        plant.make();
        m_work.setScannedDevice();
        Utils::Result result = Utils::resInternalError;
        EXPECT_FALSE(m_work.createScratchFile(1, result));
        EXPECT_EQ(result, Utils::resAccessDenied);
        EXPECT_EQ(namesIn(target), std::vector<std::string>{});
        if (!fs::is_symlink(scratch(two))) {
            EXPECT_EQ(namesIn(scratch(two)), std::vector<std::string>{});
        }
        fs::remove(scratch(two));
    }
}

// ---- faked faults and threads ----

TEST_F(WorkFolders, PretendSwitchFakesAboutOnePercentOfEachFault)
{
    KvTest::LogCapture log;
    m_work.setPretendScratchErrors(true);
    m_work.setScannedDevice();
    std::map<Utils::Result, int> results;
    for (int i = 0; i < 10000; ++i) {
        Utils::Result result = Utils::resInternalError;
        const bool made = m_work.createScratchFile(0, result) != nullptr;
        EXPECT_EQ(made, result == Utils::resOK);
        ++results[result];
    }
    EXPECT_EQ(results.size(), 3u);
    // 100 expected of each; the bounds are more than five standard deviations away.
    for (Utils::Result fault : {Utils::resOutOfSpace, Utils::resAccessDenied}) {
        SCOPED_TRACE(Utils::resultName(fault));
        EXPECT_GE(results[fault], 45);
        EXPECT_LE(results[fault], 160);
    }
    EXPECT_EQ(log.countText("Faking out of space"), std::size_t(results[Utils::resOutOfSpace]));
    EXPECT_EQ(log.countText("Faking access denied"), std::size_t(results[Utils::resAccessDenied]));
    // A faked full disk leaves no file behind.
    std::size_t files = 0;
    for (const std::string& folder : {scratch(one + "/cache/kelvane"), scratch(two), scratch(three)})
        files += namesIn(folder).size();
    EXPECT_EQ(files, std::size_t(results[Utils::resOK]));
}

TEST_F(WorkFolders, FourThreadsUnderTheLockMakeUniqueFiles)
{
    m_work.setScannedDevice();
    constexpr int kThreads = 4;
    constexpr int kEach = 2500;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::unique_ptr<Files::File> file;
                Utils::Result result = Utils::resInternalError;
                {
                    std::lock_guard<Threads::CriticalSection> hold(m_work.lock);
                    file = m_work.createScratchFile(0, result);
                }
                if (file)
                    made[t].push_back(file->getPathUtf8());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> unique;
    for (const auto& paths : made)
        unique.insert(paths.begin(), paths.end());
    EXPECT_EQ(unique.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(namesIn(scratch(one + "/cache/kelvane")).size(), std::size_t(kThreads * kEach));
}

// ---- clean-up ----

TEST_F(WorkFolders, RemovalDeletesExactScratchNamesOnlyAndFollowsNoLink)
{
    m_work.setEnabled(indexOf(three), false);
    m_work.setScannedDevice();
    ASSERT_EQ(make(3).size(), 3u);
    // An enabled entry's folder that this run did not use is cleaned as well (a program
    // that stopped left it); a disabled entry's volume is not written to at all.
    const std::string disabled = scratch(three);
    fs::create_directory(disabled);
    fs::permissions(disabled, fs::perms::owner_all);
    std::ofstream(disabled + "/KV0123456789ABCDEF") << "left by another run";
    const std::string folder = scratch(two);
    fs::create_directory(folder, two);
    fs::permissions(folder, fs::perms::owner_all);
    const std::string outside = m_folder / "outside";
    std::ofstream(outside) << "keep";
    const std::vector<std::string> kept = {"KV0123456789abcdef", "KV0123456789ABCDE", "KV0123456789ABCDEF0",
                                           "kv0123456789ABCDEF", "KV0123456789ABCDEG", "KX0123456789ABCDEF",
                                           "KV0123456789ABCDE0", "KV0123456789ABCDE1"};
    for (const std::string& name : {kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]})
        std::ofstream(folder + "/" + name) << "x";
    fs::create_symlink(outside, folder + "/" + kept[6]);
    fs::create_directory(folder + "/" + kept[7]);
    std::ofstream(folder + "/KV0123456789ABCDEF") << "scratch";

    m_work.removeScratchFolder();
    EXPECT_FALSE(fs::exists(scratch(one + "/cache/kelvane")));
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_TRUE(fs::exists(outside));
    // A folder holding other files stays; emptied, it goes.
    for (const std::string& name : kept)
        fs::remove(folder + "/" + name);
    m_work.removeScratchFolder();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(namesIn(two), std::vector<std::string>{});
    EXPECT_EQ(namesIn(disabled), std::vector<std::string>{"KV0123456789ABCDEF"});
}

TEST_F(WorkFolders, AProgramThatEndsLeavesTheScratchFilesOfAnotherRunningOne)
{
    // A second program of the same user: the same candidates, the same temporary folder.
    TestWorkDirectories other;
    other.roots = m_work.roots;
    other.tempFolder = m_work.tempFolder;
    other.setVolumes(m_volumes.records());
    other.refresh();
    m_work.setScannedDevice();
    other.setScannedDevice();
    const std::string folder = scratch(one + "/cache/kelvane");
    const std::vector<std::string> mine = make(3);
    std::vector<std::string> theirs;
    for (int i = 0; i < 3; ++i) {
        Utils::Result result = Utils::resInternalError;
        if (std::unique_ptr<Files::File> file = other.createScratchFile(1, result))
            theirs.push_back(file->getPathUtf8());
    }
    ASSERT_EQ(mine.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u);
    for (const std::string& path : mine)
        ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    // Left behind by a program that stopped without cleaning up.
    const std::string stale = folder + "/KV00000000000000AA";
    std::ofstream(stale) << "stale";
    ASSERT_TRUE(fs::exists(stale));

    // The other program ends while this one runs: it takes its own files only, and the
    // folder stays.
    other.removeScratchFolder();
    for (const std::string& path : theirs)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : mine)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(stale));

    // The last one to end holds the folder alone: everything goes, the folder too.
    m_work.removeScratchFolder();
    EXPECT_FALSE(fs::exists(folder));
}

// ---- locks held by others ----

// The temporary folder's scratch folder (the first candidate) locked for good by another
// program, or made and locked by another user: no call waits on it for more than a moment.
// Scratch files go to the next candidate, and the clean-up passes the locked folder by,
// leaving what is in it.
TEST_F(WorkFolders, HostileAScratchFolderLockedByAnotherProgramOrUserHoldsNothingUp)
{
    const std::string locked = scratch(one + "/cache/kelvane");
    for (const bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "another user's folder" : "this user's folder, held by another program");
        if (otherUser && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] another user's folder: changing an owner needs root\n";
            continue;
        }
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_all);
        const std::string inside = locked + "/KV00000000000000AA";
        std::ofstream(inside) << "another program's";
        if (otherUser) {
            ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
        }
        // Held alone through an open of its own, as another process would hold it.
        const int holder = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);

        m_work.setScannedDevice();
        auto calls = std::async(std::launch::async, [this] {
            Utils::Result result = Utils::resInternalError;
            std::unique_ptr<Files::File> file = m_work.createScratchFile(1, result);
            const std::string path = file ? file->getPathUtf8() : Utils::resultName(result);
            file.reset();
            m_work.removeScratchFolder();
            m_work.removeScratchFiles();
            return path;
        });
        const bool ended = calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Let go, so that a call that waits on the lock returns and the test ends.
        ::close(holder);
        ASSERT_TRUE(ended) << "a call waited on the lock";
        const std::string made = calls.get();
        EXPECT_TRUE(made.rfind(scratch(two) + "/KV", 0) == 0 || made.rfind(scratch(three) + "/KV", 0) == 0)
            << "the next candidate gets the file, not " << made;
        EXPECT_TRUE(fs::exists(inside)) << "the locked folder's file was removed";
        fs::remove_all(locked);
    }
}

// ---- real file systems (root) ----

std::string expectFailure(WorkDirectories& work, std::uint64_t size, Utils::Result expected)
{
    Utils::Result result = Utils::resInternalError;
    if (work.createScratchFile(size, result))
        return "a file was made";
    if (result != expected)
        return std::string("result ") + Utils::resultName(result) + " instead of " + Utils::resultName(expected);
    return {};
}

TEST(WorkFoldersMounted, FullAndReadOnlyVolumesAreRefused)
{
    KvTest::TempFolder folder("workmount");
    const std::string full = folder / "full";
    const std::string readOnly = folder / "readonly";
    fs::create_directories(full);
    fs::create_directories(readOnly);
    const std::string complaint = KvTest::inMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0 ||
            ::mount("tmpfs", readOnly.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        VolumeList volumes;
        volumes.add({full});
        // No cache folder (a user without a home): the listed volume alone, as the cache
        // folder is a candidate wherever it lies.
        TestWorkDirectories work;
        work.tempFolder.clear();
        work.setVolumes(volumes.records());
        work.refresh();
        work.setScannedDevice();
        // 4 GiB + 1 MiB does not fit into 64 MiB (cut to 32 bits it would be 1 MiB).
        if (std::string problem = expectFailure(work, (std::uint64_t(4) << 30) + (1 << 20), Utils::resOutOfSpace);
            !problem.empty())
            return "4 GiB + 1 MiB: " + problem;
        if (!namesIn(WorkDirectories::scratchFolderOf(full)).empty())
            return "a file was left after the full disk";
        Utils::Result result = Utils::resInternalError;
        if (!work.createScratchFile(1 << 20, result) || result != Utils::resOK)
            return "1 MiB did not fit";

        // A volume without room even for the scratch folder is full, not unwritable: the
        // scan then pauses for space, and says so.
        const std::string noInodes = folder / "noinodes";
        fs::create_directories(noInodes);
        if (::mount("tmpfs", noInodes.c_str(), "tmpfs", 0, "size=1m,nr_inodes=1,mode=0700") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        VolumeList fullVolumes;
        fullVolumes.add({noInodes});
        work.setVolumes(fullVolumes.records());
        work.refresh();
        work.setScannedDevice();
        if (std::string problem = expectFailure(work, 1, Utils::resOutOfSpace); !problem.empty())
            return "no room for the folder: " + problem;

        VolumeList readOnlyVolumes;
        readOnlyVolumes.add({readOnly});
        work.setVolumes(readOnlyVolumes.records());
        work.refresh();
        work.setScannedDevice();
        if (::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("cannot remount read-only: ") + std::strerror(errno);
        if (std::string problem = expectFailure(work, 1, Utils::resAccessDenied); !problem.empty())
            return "read-only: " + problem;
        return {};
    });
    if (complaint.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << complaint.substr(6);
    EXPECT_EQ(complaint, "");
}

// The cache folder on a full file system: every file it cannot take goes to the next
// enabled candidate, a disabled one never gets a folder, and the full one keeps no
// half-made file.
TEST(WorkFoldersMounted, WhenPriorityOneIsFullFilesGoToTheNextEnabledCandidateOnly)
{
    KvTest::TempFolder folder("workfull");
    const std::string cacheVolume = folder / "cache";
    const std::string next = folder / "next";
    const std::string disabled = folder / "disabled";
    for (const std::string& path : {cacheVolume, next, disabled})
        fs::create_directories(path);
    const std::string complaint = KvTest::inMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", cacheVolume.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0 ||
            ::mount("tmpfs", next.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0 ||
            ::mount("tmpfs", disabled.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        VolumeList volumes;
        for (const std::string& path : {cacheVolume, next, disabled})
            volumes.add({path});
        TestWorkDirectories work;
        work.roots = {cacheVolume, next, disabled};
        work.tempFolder = cacheVolume + "/kelvane";
        work.setVolumes(volumes.records());
        work.refresh();
        work.configure(disabled + "|" + disabled + "|false|2");
        work.setScannedDevice();
        const std::string first = WorkDirectories::scratchFolderOf(work.tempFolder);
        const std::string second = WorkDirectories::scratchFolderOf(next);
        std::vector<std::unique_ptr<Files::File>> kept;
        // 100 KiB files: about ten fit into the cache volume, the others go on.
        int inFirst = 0;
        int inSecond = 0;
        for (int i = 0; i < 40; ++i) {
            Utils::Result result = Utils::resInternalError;
            std::unique_ptr<Files::File> file = work.createScratchFile(100 << 10, result);
            if (!file || result != Utils::resOK)
                return "file " + std::to_string(i) + " refused: " + Utils::resultName(result);
            const std::string path = file->getPathUtf8();
            if (path.rfind(first + "/KV", 0) == 0) {
                if (inSecond > 0)
                    return "the full cache volume took a file after refusing one";
                if (fs::exists(second))
                    return "the next candidate got a folder while the cache volume had room";
                ++inFirst;
            } else if (path.rfind(second + "/KV", 0) == 0) {
                if (inFirst == 0)
                    return "the second candidate was used while the first had room";
                ++inSecond;
            } else {
                return "a file went elsewhere: " + path;
            }
            kept.push_back(std::move(file));
        }
        if (inFirst == 0 || inSecond == 0)
            return "files: " + std::to_string(inFirst) + " in the cache, " + std::to_string(inSecond) + " next";
        if (namesIn(first).size() != std::size_t(inFirst))
            return "the full volume keeps a half-made file";
        if (fs::exists(WorkDirectories::scratchFolderOf(disabled)) || !namesIn(disabled).empty())
            return "the disabled candidate was written to";
        kept.clear();
        work.removeScratchFolder();
        if (fs::exists(first) || fs::exists(second))
            return "a scratch folder was left";
        return {};
    });
    if (complaint.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << complaint.substr(6);
    EXPECT_EQ(complaint, "");
}

// The user's cache folder on a file system no listed volume holds (a tmpfs here; NFS or ZFS
// alike): a candidate all the same, the only one enabled beside a system disk's root and a
// detachable disk, which are not written to unless the user chooses them. Full, it is told as
// full with its room and what the find needs; read-only, with why; either way with every
// folder tried.
TEST(WorkFoldersMounted, TheCacheFolderIsACandidateOnAnyFileSystemAndSaysWhyItRefuses)
{
    KvTest::TempFolder folder("workcache");
    const std::string cacheVolume = folder / "cachefs";
    const std::string system = folder / "system";
    const std::string stick = folder / "stick";
    for (const std::string& path : {cacheVolume, system, stick})
        fs::create_directories(path);
    const std::string complaint = KvTest::inMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", cacheVolume.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        std::vector<WorkVolume> volumes(2);
        volumes[0].mountPoints = {system};
        volumes[0].systemDisk = true;
        volumes[1].mountPoints = {stick};
        volumes[1].detachable = true;
        volumes[1].attachment = "USB";
        TestWorkDirectories work;
        work.roots = {system, stick};
        work.tempFolder = cacheVolume + "/kelvane";
        work.setVolumes(volumes);
        work.refresh();
        work.setScannedDevice();
        std::map<std::string, bool> enabled;
        for (std::size_t i = 0; i < work.getEntryCount(); ++i)
            enabled[work.getEntry(i).folder] = work.getEntry(i).enabled;
        const std::map<std::string, bool> expected = {{work.tempFolder, true}, {system, false}, {stick, false}};
        if (enabled != expected)
            return "the candidates are not the cache folder alone, enabled";

        Utils::Result result = Utils::resInternalError;
        std::unique_ptr<Files::File> file = work.createScratchFile(100 << 10, result);
        const std::string scratch = WorkDirectories::scratchFolderOf(work.tempFolder);
        if (!file || file->getPathUtf8().rfind(scratch + "/", 0) != 0)
            return "the file did not go into the cache folder: " + std::string(Utils::resultName(result));
        file.reset();
        if (!namesIn(WorkDirectories::scratchFolderOf(system)).empty() || fs::exists(system + "/.kvc.scratch"))
            return "the system disk's root was written to";

        if (std::string problem = expectFailure(work, 2 << 20, Utils::resOutOfSpace); !problem.empty())
            return "2 MiB: " + problem;
        const ScratchRefusal full = work.getRefusal();
        if (!full.isFull() || full.tried.size() != 3)
            return "not told as full, every folder tried";
        for (const ScratchRefusal::Tried& tried : full.tried) {
            if (tried.folder == scratch) {
                if (!tried.freeKnown || tried.freeBytes >= tried.neededBytes || tried.neededBytes != (2u << 20))
                    return "the full folder's room and the find's need are not told";
            } else if (!tried.disabled) {
                return tried.folder + " is not told as used only when chosen";
            }
        }

        // Read-only, without its scratch folder: none can be made.
        work.removeScratchFolder();
        if (::mount(nullptr, cacheVolume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("cannot remount read-only: ") + std::strerror(errno);
        if (std::string problem = expectFailure(work, 1, Utils::resAccessDenied); !problem.empty())
            return "read-only: " + problem;
        const ScratchRefusal refused = work.getRefusal();
        const auto cache = std::find_if(refused.tried.begin(), refused.tried.end(),
                                        [&](const ScratchRefusal::Tried& tried) { return tried.folder == scratch; });
        if (cache == refused.tried.end() || cache->error != EROFS || refused.isFull())
            return "a read-only cache folder is not told as such";
        return {};
    });
    if (complaint.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << complaint.substr(6);
    EXPECT_EQ(complaint, "");
}

} // namespace

