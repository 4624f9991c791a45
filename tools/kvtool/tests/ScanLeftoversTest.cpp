// What kvtool scan removes of what killed scans left: dead part files in the output folder
// itself, where a content scan makes its files, and in the volume folders of a file-system
// scan's output, however deep; never in the user's folders beside them, nor through a link.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(KvtoolScanLeftovers, OnlyTheOutputFolderItselfLosesADeadPartFile)
{
    KvTest::TempFolder folder("kvtool-leftovers");
    // Nothing to find: the run is about what it does before it scans.
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string out = folder / "home";
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string part = "/.kvsave-" + std::to_string(child) + "-1.part";
    const std::pair<const char*, bool> folders[] = {{"", true}, {"Documents", false}, {"content", false}};
    for (const auto& [name, removed] : folders) {
        fs::create_directories(out + "/" + name);
        KvTest::writeWholeFile(out + "/" + name + part, std::string("the user's"));
    }
    const KvTest::ToolResult run = KvTest::runTool(std::string(KV_BINARY_DIR) + "/bin/kvtool",
                                                   {"scan", "--content", folder / "blank.img", out}, {}, 1 << 20, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& [name, removed] : folders)
        EXPECT_EQ(fs::exists(out + "/" + name + part), !removed) << "in '" << name << "'";
}

// The id of a process that has ended: a part file named after it is a dead one.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(KvtoolScanLeftovers, AKilledFileSystemScanLosesItsPartFilesInItsVolumeFoldersAndNothingElse)
{
    KvTest::TempFolder folder("kvtool-leftovers");
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string dead = "/.kvsave-" + std::to_string(deadPid()) + "-1.part";
    const std::string live = "/.kvsave-" + std::to_string(::getpid()) + "-1.part";
    // What a killed `scan --fs` leaves: its manifest and volume folders with part files at
    // every depth. Beside them a user's folder, links out of the tree, names that only look
    // alike, and a part file of a writer that is still running.
    struct Planted {
        std::string path;
        bool removed;
    };
    const std::vector<Planted> planted = {
        {"vol-2048-FAT32" + dead, true},
        {"vol-2048-FAT32/DCIM/100CANON" + dead, true},
        {"vol-2048-FAT32/a/b/c/d/e/f/g/h" + dead, true},
        {"vol-63-FAT12/Deleted folder" + dead, true},
        {"vol-2048-FAT32/DCIM" + live, false},
        {"vol-2048-FAT32/DCIM" + dead + ".bak", false},
        {"Documents" + dead, false},
        {"Documents/vol-2048-FAT32" + dead, false},
        {"vol-" + dead, false},
        {"vol-x-FAT32" + dead, false},
        {"elsewhere" + dead, false},
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool manifest;
    };
    const Case cases[] = {
        // The folder is refused (it holds a manifest), its leftovers go all the same.
        {"scan --fs", {"scan", "--fs", folder / "blank.img"}, 1, true},
        {"scan --content", {"scan", "--content", folder / "blank.img"}, 0, true},
        // Without a manifest the folders are not known to be a scan's.
        {"scan --content, no manifest", {"scan", "--content", folder / "blank.img"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::TempFolder run("kvtool-leftovers-run");
        const std::string out = run / "out";
        for (const Planted& file : planted) {
            fs::create_directories(fs::path(out + "/" + file.path).parent_path());
            KvTest::writeWholeFile(out + "/" + file.path, std::string("bytes"));
        }
        if (c.manifest)
            KvTest::writeWholeFile(out + "/manifest.tsv", std::string("volume\tpath\n"));
        // Links to the user's folder, from the top and from inside a volume folder.
        fs::create_directory_symlink(out + "/elsewhere", out + "/vol-4096-FAT16");
        fs::create_directory_symlink(out + "/elsewhere", out + "/vol-2048-FAT32/DCIM/link");
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const KvTest::ToolResult result =
            KvTest::runTool(std::string(KV_BINARY_DIR) + "/bin/kvtool", args, {}, 1 << 20, 60);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        for (const Planted& file : planted)
            EXPECT_EQ(fs::exists(out + "/" + file.path), !(file.removed && c.manifest)) << file.path;
        EXPECT_TRUE(fs::is_symlink(out + "/vol-4096-FAT16"));
        EXPECT_TRUE(fs::is_symlink(out + "/vol-2048-FAT32/DCIM/link"));
    }
}

} // namespace
