// The found files a run could not save, kept for the user: where each one goes, by where
// the scratch folder lies, and that no later clean-up takes them (a run that starts with
// the same scratch folder, the program's work folders), while a scratch file promised to
// nobody is still a leftover.

#include "AppTestSupport.h"

#include "app/src/ScratchFileSource.h"
#include "app/src/UnsavedFileKeeper.h"
#include "core/src/FileSystemUtils.h"
#include "core/tests/TestFolders.h"
#include "settings/tests/WorkFolderTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace AppTest;

struct KeepCase {
    const char* what;
    std::string saveFolder;
    // The volume whose root holds the scratch folder.
    std::string scratchVolume;
    // Where the kept file is to be found: a folder, or empty when it stays in the scratch
    // folder.
    std::string expectedFolder;
};

TEST(UnsavedFileKeeper, KeptFilesGoWhereTheUserFindsThemAndNoCleanUpTakesThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the volumes are small tmpfs mounts, which need root";
    KvTest::SmallTmpfs output("4m", "output");
    KvTest::SmallTmpfs other("4m", "other");
    // Inodes for its root, the scratch folder and two files: no room for one more folder.
    KvTest::SmallTmpfs noRoom("4m,nr_inodes=4", "noroom");
    for (const KvTest::SmallTmpfs* volume : {&output, &other, &noRoom})
        if (!volume->mounted())
            GTEST_SKIP() << volume->why();
    // The output folder as the user named it: through a link.
    KvTest::TempFolder links("keeper");
    const std::string named = links / "out";
    fs::create_directory_symlink(output.path(), named);
    const std::string save = named + "/2024-05-06 07.08";
    const std::vector<KeepCase> cases = {
        // Its folder name is taken by a file: the next free name.
        {"the scratch folder beside the save folder", save, output.path(), save + " unsaved (2)"},
        {"the scratch folder on another volume", save + " (2)", other.path(), other.path() + "/2024-05-06 07.08 (2) unsaved"},
        {"no room for a folder on the scratch folder's volume", save + " (3)", noRoom.path(), ""},
    };
    writeText(save + "/saved.jpg", "saved");
    writeText(save + " unsaved", "a file of the user's");

    for (const KeepCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string scratch = test.scratchVolume + "/.kvc.scratch";
        ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0) << std::strerror(errno);
        const std::string found = scratch + "/KV0000000000000A01";
        const std::string leftover = scratch + "/KV0000000000000B01";
        const std::string bytes = std::string("photo of ") + test.what;
        writeText(found, bytes);
        writeText(leftover, "left by a run that was killed");
        ASSERT_EQ(::chmod(found.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);

        KVApp::UnsavedFileKeeper keeper(test.saveFolder, scratch);
        const KVApp::UnsavedFileKeeper::Kept kept = keeper.keep(found, "IMG_0001.JPG");
        const std::vector<std::string> folders = keeper.finish();
        if (test.expectedFolder.empty()) {
            EXPECT_FALSE(kept.moved);
            EXPECT_EQ(kept.path, found);
            EXPECT_EQ(kept.error, ENOSPC);
            EXPECT_TRUE(kept.marked);
            EXPECT_TRUE(folders.empty());
        } else {
            EXPECT_TRUE(kept.moved) << std::strerror(kept.error);
            EXPECT_EQ(kept.path, test.expectedFolder + "/IMG_0001.JPG");
            EXPECT_EQ(folders, std::vector<std::string>{test.expectedFolder});
            EXPECT_FALSE(fs::exists(found));
            // The user's file now: the mode any new file of the user gets.
            struct stat info {};
            ASSERT_EQ(::stat(kept.path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, Utils::newFileMode());
        }

        // A later run with the same scratch folder, then the program's clean-up of its work
        // folders at its start and at its end, with this scratch folder among them.
        {
            KVApp::FolderScratchSource nextRun(scratch);
            EXPECT_TRUE(nextRun.holdAndClean()) << nextRun.getRefusal();
        }
        KvTest::TestWorkDirectories work;
        work.roots = {test.scratchVolume};
        work.tempFolder = test.scratchVolume;
        WorkVolume volume;
        volume.mountPoints = {test.scratchVolume};
        work.setVolumes({volume});
        work.refresh();
        work.setScannedDevice();
        work.removeScratchFiles();
        work.removeScratchFolder();

        EXPECT_EQ(readText(kept.path), bytes) << "the kept file is gone or changed";
        EXPECT_FALSE(fs::exists(leftover)) << "a file promised to nobody is a leftover";
        EXPECT_EQ(fs::exists(scratch), test.expectedFolder.empty());
    }
    EXPECT_EQ(readText(save + " unsaved"), "a file of the user's");
    EXPECT_EQ(readText(save + "/saved.jpg"), "saved");
}

} // namespace
