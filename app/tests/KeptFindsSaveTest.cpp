// The save of kept finds runs as any save: into a folder of its own named after the stopped
// run, never into one another run made; a stop leaves the rest kept; a kill in a copy leaves
// part files that the next start's clean-up removes, and no photo lost.

#include "app/src/Save/KeptFindsSave.h"
#include "app/tests/AppTestSupport.h"
#include "app/src/Save/SaveThread.h"
#include "core/src/HeldFolder.h"
#include "core/src/LeftoverFiles.h"
#include "scratch/src/SaveFolderName.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of kept finds of the run whose save folder was named `run`, with `count` photos
// of distinct bytes, in a folder on another file system than the save directory where one
// can be had (/dev/shm), so that the save copies through part files.
struct KeptFolder {
    explicit KeptFolder(const std::string& run, int count, std::size_t size = 3000)
    {
        const std::string shm = "/dev/shm/kv-kept-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        parent = fs::is_directory("/dev/shm") ? shm : std::string(scratch / "kept");
        path = parent + "/" + run + " unsaved";
        fs::create_directories(path);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "File%03d.jpg", i + 1);
            std::string bytes = "photo " + std::to_string(i) + " ";
            bytes.resize(size + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
            KvTest::writeWholeFile(path + "/" + name, bytes);
            photos[name] = bytes;
        }
    }
    ~KeptFolder() { fs::remove_all(parent); }
    static inline int made = 0;
    KvTest::TempFolder scratch{"kv-kept"};
    std::string parent;
    std::string path;
    std::map<std::string, std::string> photos;
};

std::size_t partsBelow(const std::string& folder)
{
    std::size_t parts = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        parts += !error && Files::HeldFolder::partOwner(it->path().filename()) != 0 ? 1 : 0;
    return parts;
}

bool runToEnd(KVApp::KeptFindsSave& save)
{
    return KvTest::eventually([&] {
        save.processEvents();
        return !save.isRunning();
    });
}

// Two runs in the same minute: the first one's folder holds its own photos; the kept finds
// of the second go into a folder of their own, the next name of the series, never beside
// the first run's files. A kept folder of a run that had taken " (3)" starts the series anew
// (the first free name), and the scratch folder's kept finds get the name of the save's time.
TEST(KeptFindsSave, KeptFindsGoIntoAFolderOfTheirOwnNamedAsAnySaveFolder)
{
    KvTest::TempFolder root("kv-kept-save");
    const std::string saveDirectory = root / "Recovered files";
    fs::create_directories(saveDirectory + "/2024-05-06 07.08");
    KvTest::writeWholeFile(saveDirectory + "/2024-05-06 07.08/File001.jpg", "another card's photo");
    KvTest::writeWholeFile(saveDirectory + "/2024-05-06 07.08/File002.jpg.partial", "another card's doubt");

    KeptFolder kept("2024-05-06 07.08", 3);
    KVApp::KeptFindsSave save;
    ASSERT_EQ(save.start(kept.path, saveDirectory, false, {}), 0);
    ASSERT_TRUE(runToEnd(save));
    EXPECT_EQ(save.getOutcome().target, saveDirectory + "/2024-05-06 07.08 (2)");
    EXPECT_EQ(save.getOutcome().done, 3u);
    EXPECT_EQ(save.getOutcome().left, 0u);
    for (const auto& [name, bytes] : kept.photos)
        EXPECT_TRUE(KvTest::readText(saveDirectory + "/2024-05-06 07.08 (2)/" + name) == bytes) << name;
    std::set<std::string> first;
    for (const auto& entry : fs::directory_iterator(saveDirectory + "/2024-05-06 07.08"))
        first.insert(entry.path().filename());
    EXPECT_EQ(first, (std::set<std::string>{"File001.jpg", "File002.jpg.partial"})) << "nothing beside its files";
    EXPECT_EQ(KvTest::readText(saveDirectory + "/2024-05-06 07.08/File001.jpg"), "another card's photo");
    EXPECT_FALSE(fs::exists(kept.path)) << "an emptied kept folder goes";
    EXPECT_EQ(partsBelow(saveDirectory), 0u);

    KeptFolder third("2024-05-06 07.08 (3)", 1);
    ASSERT_EQ(save.start(third.path, saveDirectory, false, {}), 0);
    ASSERT_TRUE(runToEnd(save));
    EXPECT_EQ(save.getOutcome().target, saveDirectory + "/2024-05-06 07.08 (3)");

    EXPECT_EQ(KVApp::KeptFindsSave::folderNameFor("/x/.kvc.scratch", 0).size(), 16u);
    EXPECT_TRUE(KVApp::SaveFolderName::matches(KVApp::KeptFindsSave::folderNameFor("/x/.kvc.scratch", 0)));
    EXPECT_EQ(KVApp::KeptFindsSave::folderNameFor("/x/2024-05-06 07.08 (12) unsaved (2)", 0), "2024-05-06 07.08");
}

// A stop while a copy is under way: the copy is given up, what the thread readied is saved,
// and every photo not saved stays kept, whole; no part file is left.
TEST(KeptFindsSave, AStopLeavesTheRestKeptAndNoPartFile)
{
    KvTest::TempFolder root("kv-kept-save");
    const std::string saveDirectory = root / "Recovered files";
    KeptFolder kept("2024-05-06 07.08", 60, 64 * 1024);
    std::atomic<int> writes{0};
    std::atomic<bool> stopped{false};
    KVApp::KeptFindsSave save;
    save.setThreadFactory([&](bool) {
        auto thread = std::make_unique<KVApp::SaveThread>(false);
        // Each write after the 40th waits for the stop: the save is caught in a copy.
        thread->setWriteFunction([&](int fd, const void* buffer, std::size_t count) {
            if (++writes > 40)
                KvTest::eventually([&] { return stopped.load(); });
            return ::write(fd, buffer, count);
        });
        return thread;
    });
    ASSERT_EQ(save.start(kept.path, saveDirectory, false, {}), 0);
    ASSERT_TRUE(KvTest::eventually([&] { return writes.load() > 40; }));
    save.requestStop();
    stopped = true;
    ASSERT_TRUE(runToEnd(save));
    EXPECT_TRUE(save.wasStopped());
    const KVApp::KeptFindsFolder::Outcome& outcome = save.getOutcome();
    EXPECT_LT(outcome.done, kept.photos.size());
    EXPECT_EQ(outcome.done + outcome.left, kept.photos.size());
    const auto savedPhotos = AppTest::photosBelow(outcome.target, kept.photos);
    const auto keptPhotos = AppTest::photosBelow(kept.path, kept.photos);
    EXPECT_EQ(savedPhotos.size(), outcome.done);
    EXPECT_EQ(keptPhotos.size(), outcome.left);
    for (const auto& [name, bytes] : kept.photos)
        EXPECT_EQ(savedPhotos.count(name) + keptPhotos.count(name), 1u) << name << " is saved or kept, once";
    EXPECT_EQ(partsBelow(saveDirectory), 0u);
}

// A kill in the middle of a copy (the process ends at a write): the part files it leaves are
// proven by the save's record, and the next start's clean-up of the save directory removes
// them; every photo is saved or kept, whole.
TEST(KeptFindsSave, AKillInACopyLeavesNoPartFileAfterTheNextStartAndLosesNothing)
{
    KvTest::TempFolder root("kv-kept-save");
    const std::string saveDirectory = root / "Recovered files";
    KeptFolder kept("2024-05-06 07.08", 40, 64 * 1024);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KVApp::KeptFindsSave save;
        int writes = 0;
        save.setThreadFactory([&](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>(false);
            thread->setWriteFunction([&](int fd, const void* buffer, std::size_t count) {
                if (++writes == 30)
                    ::raise(SIGKILL);
                return ::write(fd, buffer, count);
            });
            return thread;
        });
        if (save.start(kept.path, saveDirectory, false, {}) != 0)
            ::_exit(1);
        for (;;) {
            save.processEvents();
            ::usleep(1000);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_GT(partsBelow(saveDirectory), 0u) << "the kill came in a copy";
    Files::LeftoverFiles::removeStalePartsInOwnFolders(saveDirectory, KVApp::SaveFolderName::matches);
    EXPECT_EQ(partsBelow(saveDirectory), 0u);
    const auto whole = AppTest::photosBelow(root.path(), kept.photos);
    const auto keptPhotos = AppTest::photosBelow(kept.path, kept.photos);
    for (const auto& [name, bytes] : kept.photos)
        EXPECT_GE(whole.count(name) + keptPhotos.count(name), 1u) << name << " was lost";
}

} // namespace
