// Records of stopped runs planted or cut in a scratch folder, read by the clean-ups. A file
// of its own, apart from the keeper's other tests, so that the sanitizer build that runs
// this one compiles only it.
#include "core/src/FileSystemUtils.h"
#include "core/tests/TestFolders.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/UnsavedFileKeeper.h"
#include "scratch/tests/WorkFolderTestSupport.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string plantedFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file, making its folder first.
void writePlanted(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Records of stopped runs, as a user's mistakes or anything of the user's could leave them
// in a scratch folder: a record vouches for a scratch file only where the file bears it out,
// and a planted record can neither keep a leftover nor stall a clean-up. The clean-up of the
// program's work folders leaves the vouched file where it is; that of a run with the same
// scratch folder keeps it for the user under its recorded name.
TEST(UnsavedFileKeeper, HostileRecordsOfStoppedRunsKeepOnlyWhatTheFilesBearOut)
{
    struct Planted {
        const char* what;
        // A line of the run's record, or empty.
        std::string line;
        bool kept;
    };
    const std::string bytes(100, 'x');
    const std::vector<Planted> planted = {
        {"a line of its size", "KV00000000000000C1 100 whole jpg IMG_0001.JPG\n", true},
        {"a line of another size", "KV00000000000000C2 99 whole jpg \n", false},
        {"a second name (a hard link)", "KV00000000000000C3 100 whole jpg \n", false},
        {"a size that is no number", "KV00000000000000C4 1e2 whole jpg \n", false},
        {"a state that is no state", "KV00000000000000C5 100 maybe jpg \n", false},
        {"an extension that is no extension", "KV00000000000000C6 100 whole j/g \n", false},
        {"a name that is no file name", "KV00000000000000C7 100 whole jpg ../../x\n", false},
        {"a line of another record that is a link", "", false},
        {"a line cut short (the last one)", "KV00000000000000C9 100 whole jpg", false},
    };
    for (const bool wizard : {true, false}) {
        SCOPED_TRACE(wizard ? "the program's work folders" : "a run with the same scratch folder");
        KvTest::TempFolder root("records");
        KvTest::TempFolder elsewhere("records-elsewhere");
        const std::string scratch = root / ".kvc.scratch";
        ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
        std::string record = "kvfinds 1 1714979280000000\n";
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const std::string name = "KV00000000000000C" + std::to_string(i + 1);
            if (i == 2) {
                writePlanted(elsewhere / "linked", bytes);
                ASSERT_EQ(::link((elsewhere / "linked").c_str(), (scratch + "/" + name).c_str()), 0);
            } else {
                writePlanted(scratch + "/" + name, bytes);
            }
            record += planted[i].line;
        }
        // The record a link leads to vouches in its own folder, not in this one.
        writePlanted(elsewhere / "record", "kvfinds 1 0\nKV00000000000000C8 100 whole jpg \n");
        fs::create_symlink(elsewhere / "record", scratch + "/.kvfinds-00000000000000B1");
        // A pipe under a record's name is not waited on; a record of megabytes of noise
        // vouches for nothing.
        ASSERT_EQ(::mkfifo((scratch + "/.kvfinds-00000000000000B2").c_str(), 0600), 0);
        std::string noise(3 << 20, '\0');
        for (std::size_t at = 0; at < noise.size(); at += 700)
            noise[at] = '\n';
        writePlanted(scratch + "/.kvfinds-00000000000000B3", noise);
        writePlanted(scratch + "/.kvfinds-00000000000000A1", record);

        std::vector<KVApp::FolderScratchSource::KeptFind> keptFinds;
        if (wizard) {
            KvTest::TestWorkDirectories work;
            work.roots = {root.path()};
            work.tempFolder = root.path();
            WorkVolume volume;
            volume.mountPoints = {root.path()};
            work.setVolumes({volume});
            work.refresh();
            work.setScannedDevice();
            work.removeScratchFiles();
        } else {
            KVApp::FolderScratchSource nextRun(scratch);
            ASSERT_TRUE(nextRun.holdAndClean()) << nextRun.getRefusal();
            keptFinds = nextRun.getKeptFinds();
        }

        for (std::size_t i = 0; i < planted.size(); ++i) {
            SCOPED_TRACE(planted[i].what);
            const std::string name = "KV00000000000000C" + std::to_string(i + 1);
            EXPECT_EQ(fs::exists(scratch + "/" + name), planted[i].kept && wizard);
        }
        EXPECT_EQ(plantedFileText(elsewhere / "linked"), bytes) << "a file outside the folder was touched";
        EXPECT_EQ(fs::exists(scratch + "/.kvfinds-00000000000000A1"), wizard)
            << "the record goes with the last file it vouches for";
        EXPECT_FALSE(fs::exists(scratch + "/.kvfinds-00000000000000B3")) << "a record that vouches for nothing goes";
        if (!wizard) {
            ASSERT_EQ(keptFinds.size(), 1u);
            EXPECT_EQ(keptFinds[0].name, "IMG_0001.JPG");
            EXPECT_TRUE(keptFinds[0].kept.moved);
            // Beside the scratch folder, in a folder named for the stopped run's save folder.
            const std::string unsaved =
                KVApp::SaveFolderName::make(Utils::toLocalBrokenDownTime(1714979280000000u), 1) + " unsaved";
            EXPECT_EQ(keptFinds[0].kept.path, root / unsaved + "/IMG_0001.JPG");
            EXPECT_EQ(plantedFileText(keptFinds[0].kept.path), bytes);
        }
    }
}

} // namespace
