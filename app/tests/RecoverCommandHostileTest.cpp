// kvtool recover on hostile ground: a scratch folder in a shared folder that another user
// made or another program holds locked, deleted entries that lie about their sizes, and a
// camera folder whose "." entry is damaged. A file of its own, apart from the command's
// other tests, so that the sanitizer build that runs these compiles only them.

#include "RecoverTestSupport.h"

#include "core/tests/TestFolders.h"
#include "engine/tests/LyingEntriesCard.h"

#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

using namespace AppTest;
using namespace RecoverTest;

// Whether the process has the folder open.
bool hasOpen(pid_t pid, const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == folder)
            return true;
    }
    return false;
}

// OUTDIR a shared folder (mode 1777) whose ".kvc.scratch" another user made and keeps
// locked, or one of this user's own that another program keeps locked: the run never waits
// on the lock. It ends by itself at once with the reason, and a stop signal that comes
// while it tries the lock ends it as well.
TEST(RecoverCommand, HostileALockedScratchFolderInASharedFolderEndsTheRunWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the scratch folder to another user needs root";
    RecoverFixture fixture;
    const std::string card = fixture.machine.path("card.img");
    writeText(card, std::string(64 << 10, '\0'));
    const std::string shared = fixture.machine.path("shared");
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string scratch = shared + "/.kvc.scratch";
    struct Case {
        const char* what;
        uid_t owner;
        const char* reason;
        bool stopSignal;
    };
    for (const Case& test :
         {Case{"another user's folder", 65534, "it belongs to another user", false},
          Case{"this user's folder, held by another program", ::geteuid(), "another program holds it locked", true}}) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(fs::create_directory(scratch));
        fs::permissions(scratch, fs::perms::owner_all);
        ASSERT_EQ(::chown(scratch.c_str(), test.owner, test.owner), 0) << std::strerror(errno);
        // Held alone through an open of this process's, as another process would hold it.
        const int holder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);

        RunningRecover run(fixture, {"--content", card, shared}, fixture.machine.root());
        ASSERT_GT(run.pid, 0);
        bool signalled = false;
        if (test.stopSignal) {
            // Sent once the run has the folder open, while it tries the lock.
            signalled = KvTest::eventually([&] { return hasOpen(run.pid, scratch); });
            if (signalled)
                ::kill(run.pid, SIGTERM);
        }
        const int exitCode = run.waitWithin(std::chrono::seconds(60));
        ::close(holder);
        ASSERT_NE(exitCode, RunningRecover::kTimedOut) << "the run waited on the lock";
        const std::string err = run.err();
        EXPECT_EQ(exitCode, signalled ? 130 : 1) << err;
        EXPECT_NE(err.find("cannot use the scratch folder '" + scratch + "': " + test.reason), std::string::npos)
            << err;
        if (test.stopSignal) {
            EXPECT_TRUE(signalled) << "the run never opened the scratch folder:\n" << err;
        }
        EXPECT_TRUE(saveFoldersIn(shared).empty());
        fs::remove_all(scratch);
    }
}

// A card whose 100 deleted entries claim 4 GiB each, among five photos, recovered into a
// 12 MiB output folder: each scratch file is reserved at what the scan will copy, not at
// what the entry claims, so the run ends on its own, every photo is saved byte for byte,
// no lying entry is counted saved (each is kept cut short, as NAME.partial), and the output
// stays smaller than the card.
TEST(RecoverCommand, HostileLyingSizesReserveOnlyWhatIsCopied)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const KvTest::LyingEntriesCard card = KvTest::lyingEntriesCard();
    if (!card.problem.empty())
        KV_SKIP_OR_FAIL() << "the card was not made: " << card.problem;
    RecoverFixture fixture;
    KvTest::SmallTmpfs smallfs("12m", "lying");
    if (!smallfs.mounted())
        GTEST_SKIP() << smallfs.why();
    const KvTest::ToolResult run = fixture.recover({"--fs=normal", card.image, smallfs.path(), "--list"});
    ASSERT_FALSE(run.timedOut) << "the run did not end:\n" << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // The lying entries are cut to what their clusters hold: none is listed at the size it
    // claims, and each is written as a file that is not verified.
    std::string summary;
    for (const Listed& row : parseList(run.out, summary))
        EXPECT_NE(row.size, "4294967295") << row.name << " listed at its claimed size";
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.out, counts, std::regex("unverified ([0-9]+): written as <name>.partial")))
        << run.out;
    EXPECT_GE(std::stoi(counts[1]), 90) << run.out;
    const SaveSummary save = parseSave(run.out);
    ASSERT_FALSE(save.folder.empty()) << run.out;
    EXPECT_EQ(save.saved, 5) << run.out;
    const std::set<std::string> saved = digestsIn(save.folder);
    for (const std::string& photo : card.photos)
        EXPECT_TRUE(saved.count(KvTest::firstWordOf("sha256sum '" + photo + "'"))) << photo << " is not saved";
    std::uint64_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(smallfs.path()))
        if (entry.is_regular_file())
            written += entry.file_size();
    EXPECT_LE(written, fs::file_size(card.image));
}

// A camera's FAT32 card of 4 KiB clusters: nine photos made by ImageMagick, the first in the
// root and deleted again, the others in DCIM/100CAMERA. Made once per build.
KvTest::CachedFixture fat32CameraCard()
{
    const std::string recipe = "convert -size 200x150 xc: +noise Random -seed N -quality 85 IMG_000N.JPG (N 1..9); "
                               "mkfs.vfat -F 32 -s 8 -C card.img 294912; mmd DCIM DCIM/100CAMERA; mcopy IMG_0001.JPG "
                               "::/; mcopy IMG_0002..9 ::/DCIM/100CAMERA/; mdel ::/IMG_0001.JPG";
    return KvTest::cachedFixture(
        "recover-fat32-camera", recipe, {"convert", "mkfs.vfat", "mmd", "mcopy", "mdel"},
        [](const std::string& folder) -> std::string {
            const auto run = [&folder](const std::vector<std::string>& argv) { return runCardStep(folder, argv); };
            std::vector<std::string> inCamera = {"mcopy", "-i", "card.img"};
            for (int i = 1; i <= 9; ++i) {
                const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
                if (std::string problem = run({"convert", "-size", "200x150", "xc:", "+noise", "Random", "-seed",
                                               std::to_string(i), "-quality", "85", name});
                    !problem.empty())
                    return problem;
                if (i > 1)
                    inCamera.push_back(name);
            }
            inCamera.push_back("::/DCIM/100CAMERA/");
            for (const std::vector<std::string>& step :
                 std::vector<std::vector<std::string>>{{"mkfs.vfat", "-F", "32", "-s", "8", "-C", "card.img", "294912"},
                                                       {"mmd", "-i", "card.img", "::/DCIM", "::/DCIM/100CAMERA"},
                                                       {"mcopy", "-i", "card.img", "IMG_0001.JPG", "::/"},
                                                       inCamera,
                                                       {"mdel", "-i", "card.img", "::/IMG_0001.JPG"}})
                if (std::string problem = run(step); !problem.empty())
                    return problem;
            return {};
        });
}

// Makes the "." entry of the FAT32 folder whose ".." names another folder (100CAMERA, the
// only one below the root's DCIM) name a cluster `by` further on; false when none is found.
bool shiftSubfolderDot(const std::string& image, std::uint32_t by)
{
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    const auto read = [&file](std::uint64_t at, std::size_t length) {
        std::string bytes(length, '\0');
        file.seekg(static_cast<std::streamoff>(at));
        file.read(bytes.data(), static_cast<std::streamsize>(length));
        return file ? bytes : std::string();
    };
    const auto u16 = [](const std::string& bytes, std::size_t at) {
        return std::uint32_t{static_cast<unsigned char>(bytes[at])} |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8;
    };
    const std::string boot = read(0, 512);
    if (boot.empty())
        return false;
    const std::uint32_t perCluster = static_cast<unsigned char>(boot[13]);
    const std::uint64_t dataStart =
        u16(boot, 14) + std::uint64_t{static_cast<unsigned char>(boot[16])} * (u16(boot, 36) | u16(boot, 38) << 16);
    for (std::uint32_t cluster = 3; cluster < 64; ++cluster) {
        const std::uint64_t at = (dataStart + std::uint64_t{cluster - 2} * perCluster) * 512;
        std::string dots = read(at, 64);
        if (dots.empty() || dots.compare(0, 11, ".          ") != 0 || dots.compare(32, 11, "..         ") != 0 ||
            (u16(dots, 32 + 26) | u16(dots, 32 + 20) << 16) == 0)
            continue;
        const std::uint32_t named = cluster + by;
        for (const auto& [offset, value] : {std::pair<std::size_t, std::uint32_t>{26, named}, {20, named >> 16}}) {
            dots[offset] = static_cast<char>(value & 0xFF);
            dots[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
        }
        file.seekp(static_cast<std::streamoff>(at));
        file.write(dots.data(), 32);
        return static_cast<bool>(file.flush());
    }
    return false;
}

// The camera folder's "." entry off by one or seven clusters, boot sector and FATs whole: the
// damaged "." and DCIM's fit a second volume of smaller clusters at the data start, which
// no boot sector or FAT proves. Read by the program's deepest file-system scan, every photo
// the card holds (the deleted one too) is saved under its own name with its own bytes, and
// nothing else is saved: what that second volume gives is in doubt, written as NAME.partial
// under no saved photo's name.
TEST(RecoverCommand, HostileADamagedFolderDotGivesNoSecondVolumeAPhotosNameOrBytes)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mmd", "mcopy", "mdel"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = fat32CameraCard();
    ASSERT_EQ(card.problem, "");
    std::map<std::string, std::string> photos; // by name
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        photos[name] = readText(card.folder + "/" + name);
    }
    for (const std::uint32_t by : {1u, 7u}) {
        SCOPED_TRACE("\".\" off by " + std::to_string(by));
        RecoverFixture fixture;
        const std::string image = fixture.machine.path("card.img");
        fs::create_directories(fixture.machine.path(""));
        ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", card.folder + "/card.img", image}).exitCode, 0);
        ASSERT_TRUE(shiftSubfolderDot(image, by));
        const std::string out = fixture.machine.path("out");

        const KvTest::ToolResult run = fixture.recover({"--fs=extended", image, out});
        ASSERT_FALSE(run.timedOut) << run.err;
        ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
        const SaveSummary summary = parseSave(run.out);
        ASSERT_FALSE(summary.folder.empty()) << run.out;
        std::map<std::string, std::string> saved; // name -> bytes, of the files not in doubt
        for (const auto& entry : fs::directory_iterator(summary.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".partial") != 0)
                saved[name] = readText(entry.path());
        }
        EXPECT_EQ(summary.saved, 9) << run.out;
        EXPECT_EQ(saved.size(), 9u) << run.out;
        for (const auto& [name, bytes] : photos) {
            const auto found = saved.find(name);
            EXPECT_TRUE(found != saved.end() && found->second == bytes) << name << " is not saved whole under its name";
        }
    }
}

} // namespace
