// The save run under the application controller and the save controller: one file in
// flight, the questions after a full or refused destination, cancel, failures that go on,
// the thumbnail that follows the saved files, and the save folder's guard.

#include "AppTestSupport.h"
#include "SaveSyncGate.h"

#include "core/tests/TestFolders.h"

#include "app/src/KVController.h"
#include "app/src/Save/SaveController.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveUI.h"
#include "app/src/Save/SavedFileList.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/File.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/VariableSet.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFile.h"
#include "core/src/PartRecord.h"
#include "core/src/TextUtils.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/WorkDirectories.h"
#include "testsupport/KilledRunParts.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ReadOnlyLoopDevice.h"
#include "testsupport/Wait.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <deque>
#include <future>
#include <functional>
#include <random>
#include <set>

namespace {

using namespace AppTest;
using KVApp::ScanResultItem;

class SaveRecordingCache : public KVApp::ScanImageCache {
public:
    void addImage(const std::string&, const std::string&, std::uint32_t) override {}
    void removeImage(const std::string&) override {}
    void setImageFile(const std::string& key, const std::string& path) override { files[key] = path; }
    void requestImageData(const std::string& key) override { requests.push_back(key); }
    void cancelImageData(const std::string& key) override { cancels.push_back(key); }
    bool touchItem(const std::string&) override { return true; }
    void handleImageData() override {}
    std::uint32_t getImageWidth() const override { return 96; }
    std::uint32_t getImageHeight() const override { return 72; }
    std::uint64_t getBudgetBytes() const override { return 4u << 20; }
    std::vector<std::string> requests;
    std::vector<std::string> cancels;
    std::map<std::string, std::string> files;
};

class SaveStandInMaker : public KVApp::ScanBitmapMaker {
public:
    KVApp::ScanBitmapRef toBitmap(const KVApp::ScanImageView&) override
    {
        return std::make_shared<KVApp::ScanBitmap>();
    }
};

// Records every call as a line; answers the questions from scripted lists (default No).
class StandInSaveUI : public SaveUI {
public:
    void showFileThumbnail(const KVApp::ScanBitmapRef& bitmap) override
    {
        log.push_back(bitmap ? "thumbnail" : "thumbnail none");
    }
    void showSavingFile(const std::string& destination) override
    {
        log.push_back("saving " + fs::path(destination).filename().string());
    }
    void showSaveCompleted() override
    {
        log.push_back("completed");
        ended = true;
    }
    void showSaveEnded(Utils::Result code) override
    {
        log.push_back(std::string("ended ") + Utils::resultName(code));
        ended = true;
    }
    void addSavedFile(ScanResultItem* item, const std::string& destination) override
    {
        log.push_back("saved " + item->getDisplayName());
        saved.push_back(destination);
    }
    void addFailedFile(ScanResultItem* item, const std::string&, Utils::Result code) override
    {
        log.push_back("failed " + item->getDisplayName() + " " + Utils::resultName(code));
    }
    bool askOutOfSpace() override { return ask("ask out of space", outOfSpaceAnswers); }
    bool askWriteError() override { return ask("ask write error", writeErrorAnswers); }
    bool confirmCancel() override { return ask("confirm cancel", cancelAnswers); }

    bool ask(const std::string& what, std::deque<bool>& answers)
    {
        log.push_back(what);
        if (onQuestion)
            onQuestion();
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::size_t count(const std::string& prefix) const
    {
        return std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> log;
    std::vector<std::string> saved;
    std::deque<bool> outOfSpaceAnswers, writeErrorAnswers, cancelAnswers;
    std::function<void()> onQuestion;
    bool ended = false;
};

struct SaveRig {
    SaveRig()
    {
        machine.standard();
        controller = start(machine, failure);
        if (!controller)
            return;
        auto thumbnails = std::make_unique<SaveRecordingCache>();
        thumbs = thumbnails.get();
        controller->setScanResult(
            std::make_unique<KVApp::ScanResult>(std::move(thumbnails), std::make_unique<SaveRecordingCache>(), &maker));
        saveDirectory = machine.path("saved");
        controller->setSaveDirectory(saveDirectory);
        fs::create_directories(machine.path("scratch"));
    }
    // A completed JPEG item with a scratch file of `bytes`, selected for saving.
    ScanResultItem* addItem(const std::string& bytes)
    {
        return addCompletedItem(controller->getScanResult(), machine.path("scratch/KV" + std::to_string(++made)), bytes,
                                FileInf::ftJFIFJPEG);
    }
    // count such items, whose bytes are "file 0", "file 1" and so on.
    std::vector<ScanResultItem*> addItems(int count)
    {
        std::vector<ScanResultItem*> items;
        for (int i = 0; i < count; ++i)
            items.push_back(addItem("file " + std::to_string(i)));
        return items;
    }
    // A completed item found by name whose bytes the engine could not vouch for.
    ScanResultItem* addUnverifiedItem(const std::string& name, const std::string& bytes)
    {
        return addFoundItem(name, bytes, true, false);
    }
    // A completed item found by name: in doubt when found (unverified) or only when its
    // copy ends with blocks the medium would not give (holes).
    ScanResultItem* addFoundItem(const std::string& name, const std::string& bytes, bool unverified, bool holes)
    {
        const std::string scratch = machine.path("scratch/KV" + std::to_string(++made));
        writeText(scratch, bytes);
        KVApp::ScanResult& result = controller->getScanResult();
        KVApp::ScanThreadEventFileRecoverableFileSystem found;
        found.name = name;
        found.size = bytes.size();
        found.scratchPath = scratch;
        found.fileSystemName = "FAT16";
        found.verdict = unverified ? FileInf::FindVerdict::notVerified("its volume is not confirmed") : FileInf::FindVerdict();
        result.handleEvent(found);
        KVApp::ScanThreadEventFileRecoveryCompleted completed;
        completed.scratchPath = scratch;
        if (holes)
            completed.verdict = FileInf::FindVerdict::contradicted(FileInf::FindVerdict::kUnknown, "some of its blocks could not be read");
        completed.fileInfo = std::make_unique<FileInf::FileInfo>();
        completed.fileInfo->setFileType(FileInf::ftJFIFJPEG);
        completed.fileInfo->setFileSize(bytes.size());
        completed.scratchFile = std::make_unique<Files::File>(scratch);
        result.handleEvent(completed);
        return result.findItem(scratch);
    }
    // Every save thread draws its faults from `draws` (then 50: none).
    void scriptFaults(std::vector<std::uint64_t> draws)
    {
        auto shared = std::make_shared<std::deque<std::uint64_t>>(draws.begin(), draws.end());
        controller->setSaveThreadFactory([shared](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>(true);
            thread->setRandomSource([shared] {
                if (shared->empty())
                    return std::uint64_t{50};
                const std::uint64_t draw = shared->front();
                shared->pop_front();
                return draw;
            });
            return thread;
        });
    }
    bool runToEnd(StandInSaveUI& ui)
    {
        return tickUntil(*controller, [&] { return ui.ended; });
    }
    std::string savedPath(const std::string& name) const { return saveDirectory + "/" + name; }

    Machine machine;
    std::string failure;
    SaveStandInMaker maker;
    SaveRecordingCache* thumbs = nullptr;
    std::unique_ptr<KVController> controller;
    std::string saveDirectory;
    int made = 0;
};

// Save threads whose first job (or the job given, counted from 1) waits at its start until
// released, so that a test knows which file is in flight when it pauses or cancels.
class FirstJobGate {
public:
    explicit FirstJobGate(KVController& controller, int heldJob = 1) : m_heldJob(heldJob)
    {
        std::shared_future<void> released = m_release.get_future().share();
        std::shared_ptr<std::atomic<int>> entered = m_entered;
        controller.setSaveThreadFactory([released, entered, heldJob](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>();
            thread->setJobStartHook([released, entered, heldJob](const std::string&) {
                if (entered->fetch_add(1) + 1 == heldJob)
                    released.wait();
            });
            return thread;
        });
    }
    // Until the held job has started.
    bool waitEntered() { return KvTest::eventually([this] { return m_entered->load() >= m_heldJob; }); }
    void release() { m_release.set_value(); }
    // Jobs started so far.
    int started() const { return m_entered->load(); }

private:
    const int m_heldJob;
    std::promise<void> m_release;
    std::shared_ptr<std::atomic<int>> m_entered = std::make_shared<std::atomic<int>>(0);
};

#define REQUIRE_SAVE_RIG(rig) ASSERT_TRUE((rig).controller) << (rig).failure

TEST(SaveRun, NothingSelectedEndsDuringConstructionWithPercentZero)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItem("abc")->setSelected(false);
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    EXPECT_TRUE(ui.ended);
    EXPECT_EQ(ui.log, (std::vector<std::string>{"thumbnail none", "saving ", "completed"}));
    EXPECT_EQ(save.getProgressPercent(), 0);
    EXPECT_FALSE(rig.controller->isSaving());
    EXPECT_EQ(rig.controller->getSavedCount() + rig.controller->getFailedCount(), 0);
}

TEST(SaveRun, EveryFileIsSavedInOrderOneInFlightAndItemsFollowTheirFiles)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    std::vector<ScanResultItem*> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(rig.addItem("bytes of file " + std::to_string(i)));
    items[1]->setSelected(false);
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    EXPECT_TRUE(rig.controller->isSaving());
    EXPECT_TRUE(rig.controller->isBusy());
    // Scan and save never overlap.
    rig.controller->startScan();
    EXPECT_FALSE(rig.controller->isScanning());
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(ui.count("saved "), 2u);
    EXPECT_EQ(save.getProgressPercent(), 100);
    EXPECT_EQ(readText(rig.savedPath("File001.JPG")), "bytes of file 0");
    EXPECT_EQ(readText(rig.savedPath("File003.JPG")), "bytes of file 2");
    EXPECT_FALSE(fs::exists(rig.savedPath("File002.JPG")));
    EXPECT_EQ(items[0]->getScratchPath(), rig.savedPath("File001.JPG")) << "the item now points at its saved file";
    EXPECT_EQ(rig.thumbs->files[items[0]->getImageKey()], rig.savedPath("File001.JPG"));
    const std::vector<SavedFile> files = rig.controller->getSavedFiles().getSavedFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].saveCompleted);
    EXPECT_EQ(files[0].size, 15u);
    // A started event for each file before its row.
    EXPECT_EQ(ui.log[0], "saving File001.JPG");
}

// The run's state table with stand-in fault draws (0 full, 1 refused, 2 other, 50 none).
TEST(SaveRun, QuestionsRetryOrEndAndOtherFailuresCountAndGoOn)
{
    struct Row {
        const char* name;
        std::vector<std::uint64_t> draws;
        std::deque<bool> outOfSpace, writeError;
        std::vector<std::string> expectedEnd;
        int saved, failed;
    };
    const std::vector<Row> rows = {
        {"full, No", {50, 0}, {false}, {}, {"ask out of space", "thumbnail none", "saving ", "ended resOutOfSpace"}, 1,
         0},
        {"full, Yes", {0, 50}, {true}, {}, {"saved File002.JPG", "thumbnail none", "saving ", "completed"}, 2, 0},
        {"refused, No", {1}, {}, {false}, {"ask write error", "thumbnail none", "saving ", "ended resAccessDenied"}, 0,
         0},
        {"refused, Yes", {1, 50}, {}, {true}, {"saved File002.JPG", "thumbnail none", "saving ", "completed"}, 2, 0},
        {"other", {2, 50}, {}, {}, {"saved File002.JPG", "thumbnail none", "saving ", "completed"}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        rig.addItem(std::string(5000, 'a'));
        rig.addItem(std::string(5000, 'b'));
        rig.scriptFaults(row.draws);
        StandInSaveUI ui;
        ui.outOfSpaceAnswers = row.outOfSpace;
        ui.writeErrorAnswers = row.writeError;
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(rig.runToEnd(ui));
        ASSERT_GE(ui.log.size(), row.expectedEnd.size());
        EXPECT_EQ(std::vector<std::string>(ui.log.end() - static_cast<std::ptrdiff_t>(row.expectedEnd.size()),
                                           ui.log.end()),
                  row.expectedEnd);
        EXPECT_EQ(rig.controller->getSavedCount(), row.saved);
        EXPECT_EQ(rig.controller->getFailedCount(), row.failed);
        EXPECT_FALSE(rig.controller->isSaving());
    }
}

TEST(SaveRun, ARetryUsesASaveDirectoryChangedWhileTheQuestionWasShown)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItem("moved elsewhere");
    rig.scriptFaults({1, 50});
    StandInSaveUI ui;
    ui.writeErrorAnswers = {true};
    const std::string other = rig.machine.path("other/deeper");
    ui.onQuestion = [&] {
        rig.controller->setSaveDirectory(other);
        // The question's own event loop ticks: nothing is handed out inside the handler.
        rig.controller->onTick();
        EXPECT_EQ(ui.count("ask write error"), 1u);
    };
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(readText(other + "/File001.JPG"), "moved elsewhere") << "the new folder was made for the retry";
    EXPECT_FALSE(fs::exists(rig.savedPath("File001.JPG")));
}

TEST(SaveRun, CancelLetsTheFileInFlightFinishAndNoGoesOn)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItems(3);
    // The first file is held at its start until both questions are answered, so that it is
    // the one file in flight.
    FirstJobGate gate(*rig.controller);
    StandInSaveUI ui;
    ui.cancelAnswers = {false, true};
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(gate.waitEntered());
    // No: nothing changes, the file in flight stays the only one.
    save.requestCancel();
    EXPECT_TRUE(rig.controller->isSaving());
    // Yes with the first file still in flight.
    save.requestCancel();
    gate.release();
    EXPECT_TRUE(rig.controller->isSaving()) << "the file in flight finishes first";
    ASSERT_TRUE(rig.runToEnd(ui));
    // After Yes the status tells the stop (no file named: the one in flight has not started
    // yet); the file is named as it starts, not once it is written; after its row the
    // status counts it, naming no file (none is in flight).
    EXPECT_EQ(ui.log, (std::vector<std::string>{"confirm cancel", "confirm cancel", "saving ", "saving File001.JPG",
                                                "saving ", "saved File001.JPG", "saving ", "thumbnail none",
                                                "saving ", "ended resCancelled"}));
    EXPECT_TRUE(fs::exists(rig.savedPath("File001.JPG")));
    EXPECT_FALSE(fs::exists(rig.savedPath("File002.JPG")));

    // Answering No while a run goes: it continues where it stopped.
    SaveRig second;
    REQUIRE_SAVE_RIG(second);
    second.addItems(2);
    StandInSaveUI ui2;
    SaveController save2(*second.controller, ui2);
    save2.requestCancel();
    EXPECT_TRUE(second.controller->isSaving());
    ASSERT_TRUE(second.runToEnd(ui2));
    EXPECT_EQ(ui2.log.back(), "completed");
    EXPECT_EQ(ui2.count("saved "), 2u);
}

// A stop answered Yes once the last chosen file has started cuts nothing short: the files
// in flight are finished, and the run ends whole, as if no stop had come. (The destination
// syncs only when the test lets it, so that the stop comes while the last batch is on its
// way to the disk.)
TEST(SaveRun, AStopWhileTheLastFilesAreInFlightEndsTheRunWhole)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItems(3);
    SaveSyncGate gate;
    gate.install(*rig.controller);
    StandInSaveUI ui;
    ui.cancelAnswers = {true};
    SaveController save(*rig.controller, ui);
    // Syncs go through one by one until the third file has started; its batch then waits.
    ASSERT_TRUE(tickUntil(*rig.controller, [&] {
        gate.allowWaiting();
        return gate.started() == 3;
    }));
    ASSERT_TRUE(KvTest::eventually([&] { return gate.waiting() == 1; }));
    save.requestCancel();
    EXPECT_EQ(ui.count("confirm cancel"), 1u);
    EXPECT_TRUE(rig.controller->isSaving()) << "the files in flight are finished first";
    gate.open();
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(rig.controller->getSavedCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readText(rig.savedPath("File00" + std::to_string(i + 1) + ".JPG")), "file " + std::to_string(i));
}

// The stop question stands over what is saved. The thread reports a batch of files at once
// and the page may be behind it: the files reported are shown before the question; while it
// is open nothing is handed out and no file starts (the files in flight end); Yes then ends
// the run after them, No goes on.
TEST(SaveRun, TheStopQuestionStandsOverTheFilesSavedAndNothingMovesBehindIt)
{
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        rig.addItems(40);
        // The 17th file waits at its start: a first batch holds at most 16, so at least one
        // batch has been reported then, and no tick has handed its files to the page.
        constexpr int kInFlight = 17;
        FirstJobGate gate(*rig.controller, kInFlight);
        const auto filesInFolder = [&] {
            std::size_t count = 0;
            for (const auto& entry : fs::directory_iterator(rig.controller->getSaveFolderPath()))
                count += entry.path().filename().string().front() != '.' ? 1 : 0;
            return count;
        };
        StandInSaveUI ui;
        ui.cancelAnswers = {yes};
        std::size_t shownAtQuestion = 0;
        std::size_t savedAtQuestion = 0;
        std::size_t shownBehindQuestion = 0;
        ui.onQuestion = [&] {
            shownAtQuestion = ui.count("saved ");
            savedAtQuestion = filesInFolder();
            // The file in flight ends, with the files of its batch, while the question's own
            // event loop ticks.
            gate.release();
            ASSERT_TRUE(KvTest::eventually([&] { return filesInFolder() == kInFlight; }));
            for (int tick = 0; tick < 5; ++tick)
                rig.controller->onTick();
            shownBehindQuestion = ui.count("saved ");
        };
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(gate.waitEntered());
        save.requestCancel();
        EXPECT_EQ(ui.count("confirm cancel"), 1u);
        EXPECT_GE(savedAtQuestion, 1u);
        EXPECT_EQ(shownAtQuestion, savedAtQuestion) << "the question stood over fewer files than were saved";
        EXPECT_EQ(shownBehindQuestion, shownAtQuestion) << "files were shown behind the question";
        ASSERT_TRUE(rig.runToEnd(ui));
        if (yes) {
            EXPECT_EQ(ui.log.back(), "ended resCancelled");
            EXPECT_EQ(rig.controller->getSavedCount(), kInFlight);
            EXPECT_EQ(gate.started(), kInFlight) << "a file started behind the question";
        } else {
            EXPECT_EQ(ui.log.back(), "completed");
            EXPECT_EQ(rig.controller->getSavedCount(), 40);
        }
        EXPECT_EQ(filesInFolder(), static_cast<std::size_t>(rig.controller->getSavedCount()));
    }
}

// Many files in flight: a refused destination holds the files behind it until the user
// answers; they then follow the retried file, in order, into the folder chosen meanwhile.
TEST(SaveRun, AQuestionHoldsTheFilesBehindItAndTheyFollowTheRetriedOne)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    const std::vector<ScanResultItem*> items = rig.addItems(4);
    std::vector<std::string> scratch;
    for (ScanResultItem* item : items)
        scratch.push_back(item->getScratchPath());
    rig.scriptFaults({50, 1});
    StandInSaveUI ui;
    ui.writeErrorAnswers = {true};
    const std::string other = rig.machine.path("other");
    std::vector<std::string> inFolderAtQuestion;
    ui.onQuestion = [&] {
        // The run's record of its part files aside.
        for (const auto& entry : fs::directory_iterator(rig.controller->getSaveFolderPath()))
            if (!Files::PartRecord::isRecordName(entry.path().filename()))
                inFolderAtQuestion.push_back(entry.path().filename().string());
        for (std::size_t i = 1; i < scratch.size(); ++i)
            EXPECT_EQ(readText(scratch[i]), "file " + std::to_string(i)) << "a file behind the question was touched";
        rig.controller->setSaveDirectory(other);
    };
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(inFolderAtQuestion, std::vector<std::string>{"File001.JPG"});
    std::vector<std::string> rows;
    for (const std::string& line : ui.log)
        if (line.rfind("saved ", 0) == 0 || line.rfind("ask ", 0) == 0)
            rows.push_back(line);
    EXPECT_EQ(rows, (std::vector<std::string>{"saved File001.JPG", "ask write error", "saved File002.JPG",
                                              "saved File003.JPG", "saved File004.JPG"}));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(rig.controller->getSavedCount(), 4);
    const std::string retried = rig.controller->getSaveFolderPath();
    EXPECT_EQ(fs::path(retried).parent_path(), fs::path(other));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(readText(retried + "/File00" + std::to_string(i + 1) + ".JPG"), "file " + std::to_string(i));
}

// A run stopped after its first file; the rest, sent to another folder, cannot go there (a
// read-only one, or one with a file in its way): the folder to open is still the one that
// holds the file saved, not none. Once the rest is saved in a third folder, that one; a new
// save of other finds never offers it.
TEST(SaveRun, TheRestSentToAFolderThatCannotBeWrittenLeavesTheSavedFilesFolderToOpen)
{
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "a read-only folder" : "a file in the folder's way");
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        rig.addItems(3);
        rig.scriptFaults({50, 0});
        {
            StandInSaveUI ui;
            SaveController save(*rig.controller, ui);
            ASSERT_TRUE(rig.runToEnd(ui));
            EXPECT_EQ(ui.log.back(), "ended resOutOfSpace");
        }
        const std::string first = rig.controller->getSavedFolderPath();
        EXPECT_EQ(fs::path(first), fs::path(rig.saveDirectory));
        ASSERT_EQ(readText(first + "/File001.JPG"), "file 0");

        std::unique_ptr<KvTest::SmallTmpfs> mounted;
        std::string unwritable = rig.machine.path("in the way/saved");
        if (readOnly && ::geteuid() == 0) {
            // Root writes into any folder whatever its mode: a file system mounted read-only.
            mounted = std::make_unique<KvTest::SmallTmpfs>("64k", "read-only");
            if (!mounted->mounted() ||
                ::mount(nullptr, mounted->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                GTEST_SKIP() << "no read-only file system can be mounted here";
            unwritable = mounted->path();
        } else if (readOnly) {
            unwritable = rig.machine.path("read-only");
            fs::create_directories(unwritable);
            fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            writeText(rig.machine.path("in the way"), "a file");
        }
        rig.controller->setSaveDirectory(unwritable);
        {
            StandInSaveUI ui;
            SaveController save(*rig.controller, ui);
            ASSERT_TRUE(rig.runToEnd(ui));
            EXPECT_EQ(rig.controller->getSavedCount(), 0);
        }
        EXPECT_EQ(rig.controller->countUnsavedItems(), 2);
        EXPECT_EQ(rig.controller->getSavedFolderPath(), first) << "the folder holding the saved file is not offered";

        const std::string third = rig.machine.path("third");
        rig.controller->setSaveDirectory(third);
        {
            StandInSaveUI ui;
            SaveController save(*rig.controller, ui);
            ASSERT_TRUE(rig.runToEnd(ui));
            EXPECT_EQ(ui.log.back(), "completed");
        }
        EXPECT_EQ(fs::path(rig.controller->getSavedFolderPath()), fs::path(third));

        rig.controller->getScanResult().clear();
        rig.addItem("another scan's");
        rig.controller->setSaveDirectory(unwritable);
        {
            StandInSaveUI ui;
            SaveController save(*rig.controller, ui);
            ASSERT_TRUE(rig.runToEnd(ui));
        }
        EXPECT_NE(fs::path(rig.controller->getSavedFolderPath()), fs::path(third))
            << "a new save offers the folder of the files an earlier one saved";
    }
}

// A pause lets the files already started finish and starts nothing more until resumed.
TEST(SaveRun, APauseLetsTheStartedFilesFinishAndStartsNothingMore)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItems(3);
    FirstJobGate gate(*rig.controller);
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(gate.waitEntered());
    rig.controller->pauseSave();
    gate.release();
    ASSERT_TRUE(tickUntil(*rig.controller, [&] { return ui.count("saved ") == 1; }));
    for (int tick = 0; tick < 5; ++tick)
        rig.controller->onTick();
    EXPECT_EQ(ui.count("saving File"), 1u) << "a file started while the run was paused";
    EXPECT_EQ(gate.started(), 1);
    EXPECT_TRUE(rig.controller->isSaving());
    rig.controller->resumeSave();
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(ui.count("saved "), 3u);
}

// A file the engine could not vouch for is written whole but as NAME.partial, and counted
// apart from the saved files; it still counts as done for the progress and for "the rest".
TEST(SaveRun, AFileTheEngineDoesNotVouchForIsWrittenAsPartialAndCountedApart)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItem("checked bytes");
    ScanResultItem* doubtful = rig.addUnverifiedItem("IMG_0002.JPG", "bytes nobody vouched for");
    ASSERT_NE(doubtful, nullptr);
    ASSERT_TRUE(doubtful->isInDoubt());
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_EQ(rig.controller->getSavedCount(), 1);
    EXPECT_EQ(rig.controller->getUnverifiedCount(), 1);
    EXPECT_EQ(rig.controller->getFailedCount(), 0);
    EXPECT_EQ(save.getProgressPercent(), 100);
    EXPECT_EQ(readText(rig.savedPath("File001.JPG")), "checked bytes");
    EXPECT_EQ(readText(rig.savedPath("IMG_0002.JPG.partial")), "bytes nobody vouched for");
    EXPECT_FALSE(fs::exists(rig.savedPath("IMG_0002.JPG"))) << "a file in doubt under a name that looks whole";
    EXPECT_TRUE(doubtful->isSaved());
    EXPECT_EQ(rig.controller->countUnsavedItems(), 0);
}

// A file in doubt beside a healthy file that bears its ".partial" name, in either order and
// whether the doubt is known when the file is found or only when its copy is done: the
// healthy file keeps its own name, the doubtful one takes the next free name of its series
// with the suffix, and each saved file holds its own item's bytes.
TEST(SaveRun, AFileInDoubtNeverTakesTheNameOfAHealthyFileThatBearsItsPartialName)
{
    const struct {
        const char* what;
        bool doubtfulFirst;
        bool doubtKnownWhenFound;
    } cases[] = {
        {"doubtful first, in doubt when found", true, true},
        {"healthy first, in doubt when found", false, true},
        {"doubtful first, in doubt once copied", true, false},
        {"healthy first, in doubt once copied", false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        const auto addDoubtful = [&] {
            return rig.addFoundItem("IMG.JPG", "bytes nobody vouched for", test.doubtKnownWhenFound,
                                    !test.doubtKnownWhenFound);
        };
        ScanResultItem* doubtful = test.doubtfulFirst ? addDoubtful() : nullptr;
        ScanResultItem* healthy = rig.addFoundItem("IMG.JPG.partial", "the healthy file", false, false);
        if (!doubtful)
            doubtful = addDoubtful();
        ASSERT_NE(doubtful, nullptr);
        ASSERT_NE(healthy, nullptr);
        ASSERT_TRUE(doubtful->isInDoubt());
        EXPECT_EQ(healthy->getDisplayName(), "IMG.JPG.partial");
        EXPECT_EQ(doubtful->getDisplayName(), "IMG (1).JPG");

        StandInSaveUI ui;
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(rig.runToEnd(ui));
        EXPECT_EQ(ui.log.back(), "completed");
        EXPECT_EQ(rig.controller->getFailedCount(), 0);
        EXPECT_EQ(rig.controller->getSavedCount(), 1);
        EXPECT_EQ(rig.controller->getUnverifiedCount(), 1);
        EXPECT_EQ(readText(rig.savedPath("IMG.JPG.partial")), "the healthy file");
        EXPECT_EQ(readText(rig.savedPath("IMG (1).JPG.partial")), "bytes nobody vouched for");
        // What each item reports as its saved file is the file written for it.
        EXPECT_EQ(readText(healthy->getScratchPath()), "the healthy file");
        EXPECT_EQ(readText(doubtful->getScratchPath()), "bytes nobody vouched for");
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(rig.saveDirectory))
            ++files;
        EXPECT_EQ(files, 2u);
    }
}

TEST(SaveRun, ThePictureIsTheNamedFilesAndTheStatusCountsTheFilesReported)
{
    // The save thread starts a batch before it reports any file. The status names the first
    // file started and not yet reported, counting those saved so far, and the picture beside
    // it is that file's, decoded on request one at a time; a picture that arrives for
    // another file is not shown.
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    ScanResultItem* first = rig.addItem("one");
    ScanResultItem* second = rig.addItem("two");
    ScanResultItem* third = rig.addItem("three");
    StandInSaveUI ui;
    std::vector<KVApp::ScanBitmapRef> pictures;
    std::vector<std::int32_t> countsNamed;
    SaveController save(*rig.controller, ui);
    ui.log.clear();
    const auto shown = [&] { return std::count(ui.log.begin(), ui.log.end(), std::string("thumbnail")); };
    save.fileSaveStarted(first->getScratchPath(), rig.savedPath("File001.JPG"));
    save.fileSaveStarted(second->getScratchPath(), rig.savedPath("File002.JPG"));
    save.fileSaveStarted(third->getScratchPath(), rig.savedPath("File003.JPG"));
    EXPECT_EQ(ui.log, std::vector<std::string>{"saving File001.JPG"});
    EXPECT_EQ(rig.thumbs->requests, std::vector<std::string>{first->getImageKey()});
    EXPECT_EQ(save.getPendingThumbnailKey(), first->getImageKey());

    // The second file's picture arriving first is not shown; the first one's is.
    const std::uint8_t pixels[4 * 4 * 3] = {};
    KVApp::ScanImageView image{4, 4, 24, 12, pixels};
    KVApp::ScanResult& result = rig.controller->getScanResult();
    result.imageDataAvailable(rig.thumbs, second->getImageKey(), KVApp::sioSuccess, &image);
    EXPECT_EQ(shown(), 0);
    result.imageDataAvailable(rig.thumbs, first->getImageKey(), KVApp::sioSuccess, &image);
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(save.getPendingThumbnailKey().empty());

    // The first file reported: its row, then the second named with its own picture (at
    // hand already); the third's decode is not asked for while it is not named.
    ui.log.clear();
    save.fileSaveCompleted(first->getScratchPath(), rig.savedPath("File001.JPG"));
    EXPECT_EQ(ui.log, (std::vector<std::string>{"saved File001.JPG", "saving File002.JPG", "thumbnail"}));
    EXPECT_EQ(rig.thumbs->requests, std::vector<std::string>{first->getImageKey()});
    // The second reported: the third is named; its picture is not at hand, so the box is
    // emptied and its decode asked for.
    ui.log.clear();
    save.fileSaveCompleted(second->getScratchPath(), rig.savedPath("File002.JPG"));
    EXPECT_EQ(ui.log, (std::vector<std::string>{"saved File002.JPG", "saving File003.JPG", "thumbnail none"}));
    EXPECT_EQ(rig.thumbs->requests, (std::vector<std::string>{first->getImageKey(), third->getImageKey()}));
    ASSERT_TRUE(rig.runToEnd(ui));
}

// The files of a batch are started, then written one by one, then saved: the status names
// the first file started and not written yet (none once all are), and counts the written
// ones; a file tried again is named again and no longer counts as written.
TEST(SaveRun, TheStatusNamesTheFirstFileNotWrittenAndCountsTheWrittenOnes)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    std::vector<ScanResultItem*> items = rig.addItems(3);
    for (ScanResultItem* item : items)
        item->setSelected(false);
    StandInSaveUI ui;
    // Nothing chosen: the run ends at once, and the events below come from the test alone.
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(ui.ended);
    const auto source = [&](int i) { return items[static_cast<std::size_t>(i)]->getScratchPath(); };
    const auto name = [&](int i) { return rig.savedPath("F" + std::to_string(i) + ".JPG"); };
    const auto written = [&](int i) { save.fileSaveProgress(source(i), name(i), 3, 3); };
    struct Step {
        std::function<void()> event;
        const char* shown;
        std::int32_t written;
    };
    const Step steps[] = {
        {[&] { save.fileSaveStarted(source(0), name(0)); }, "saving F0.JPG", 0},
        {[&] { save.fileSaveStarted(source(1), name(1)); }, nullptr, 0},
        {[&] { save.fileSaveStarted(source(2), name(2)); }, nullptr, 0},
        {[&] { written(0); }, "saving F1.JPG", 1},
        {[&] { save.fileSaveProgress(source(1), name(1), 1, 3); }, nullptr, 1},
        {[&] { written(1); }, "saving F2.JPG", 2},
        {[&] { written(2); }, "saving ", 3},
        {[&] { save.fileSaveStarted(source(1), name(1)); }, "saving F1.JPG", 2},
        {[&] { save.fileSaveFailed(source(0), name(0), Utils::resNotImplemented); }, "saving F1.JPG", 1},
        {[&] { written(1); }, "saving ", 2},
    };
    for (const Step& step : steps) {
        ui.log.clear();
        step.event();
        const auto shown = std::find_if(ui.log.begin(), ui.log.end(),
                                        [](const std::string& line) { return line.rfind("saving ", 0) == 0; });
        if (step.shown)
            EXPECT_TRUE(shown != ui.log.end() && *shown == step.shown) << step.shown;
        else
            EXPECT_TRUE(shown == ui.log.end()) << *shown;
        EXPECT_EQ(save.getWrittenCount(), step.written) << (step.shown ? step.shown : "");
    }
}

TEST(SaveRun, EachReportedFileIsCountedInTheNextStatusOfARealRun)
{
    // A real save thread: every status line after a file's row counts the rows before it
    // and names a file that has no row yet (or none).
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItems(5);
    struct CountingUI : StandInSaveUI {
        KVController* controller = nullptr;
        void showSavingFile(const std::string& destination) override
        {
            StandInSaveUI::showSavingFile(destination);
            log.back() += " at " + std::to_string(controller->getSavedCount());
        }
    } ui;
    ui.controller = rig.controller.get();
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(ui));
    std::vector<std::string> rows;
    bool afterRow = false;
    for (const std::string& line : ui.log) {
        if (line.rfind("saved ", 0) == 0) {
            EXPECT_FALSE(afterRow) << "no status between the rows of " << rows.back() << " and " << line;
            rows.push_back(line.substr(6));
            afterRow = true;
        } else if (line.rfind("saving ", 0) == 0 && afterRow) {
            afterRow = false;
            EXPECT_NE(line.find(" at " + std::to_string(rows.size())), std::string::npos) << line;
            for (const std::string& row : rows)
                EXPECT_EQ(line.find(row), std::string::npos) << line << " names " << row;
        } else if (line != "thumbnail" && line != "thumbnail none") {
            EXPECT_FALSE(afterRow) << "no status after a row, before " << line;
        }
    }
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(ui.log.back(), "completed");
}

// A save of hundreds of files whose events all wait for the GUI thread (the disk saved them
// faster than the page listed them): the status is drawn once for the events handed out in a
// pass, not for each of them (which kept the count seconds behind the disk on a fast one),
// and every status drawn still counts exactly the rows listed before it.
TEST(SaveRun, ABatchReportedAtOnceIsShownOncePerPassAndCountsItsRows)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    constexpr int kFiles = 200;
    rig.addItems(kFiles);
    struct CountingUI : StandInSaveUI {
        KVController* controller = nullptr;
        std::size_t rows = 0;
        std::size_t statuses = 0;
        std::size_t miscounted = 0;
        void addSavedFile(ScanResultItem* item, const std::string& destination) override
        {
            ++rows;
            saved.push_back(destination);
            (void)item;
        }
        void showSavingFile(const std::string&) override
        {
            ++statuses;
            miscounted += controller->getSavedCount() == static_cast<std::int32_t>(rows) ? 0 : 1;
        }
    } ui;
    ui.controller = rig.controller.get();
    SaveController save(*rig.controller, ui);
    // The GUI thread is busy elsewhere while the disk saves every file: all their events wait.
    KVApp::SaveThread* thread = rig.controller->getSaveThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(KvTest::eventually([&] { return thread->getCompletedCount() == kFiles; }));
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.rows, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(ui.miscounted, 0u) << "a status counted other rows than those listed";
    EXPECT_LT(ui.statuses, static_cast<std::size_t>(kFiles / 2)) << "the status was drawn for each event";
}

TEST(SaveRun, FormatFilePropertiesSetsAll42Variables)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    ScanResultItem* item = rig.addItem("x");
    Translation::VariableSet variables;
    SaveController::formatFileProperties(*item, variables);
    ASSERT_EQ(variables.getVariables().size(), 42u);
    for (std::uint32_t property = 0; property < FileInf::kFileInfoPropertyCount; ++property)
        EXPECT_TRUE(variables.contains(FileInf::getFileInfoPropertyName(property)));
    // Present properties carry their text, absent ones are empty.
    EXPECT_EQ(variables.find("FileSize"), "1");
    EXPECT_EQ(variables.find("EstimatedFileSize"), "");
}

TEST(SaveRun, ASaveFolderOnTheScannedDeviceIsRefusedAndGetsNoFile)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    rig.addItem("never written");
    std::string asked;
    rig.controller->setSaveFolderGuard([&](const std::string& folder) {
        asked = folder;
        return true;
    });
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    EXPECT_TRUE(ui.ended);
    EXPECT_EQ(ui.log.back(), "ended resInvalidConfiguration");
    EXPECT_FALSE(fs::exists(rig.saveDirectory)) << "not even the folder is made";
    EXPECT_EQ(fs::path(asked).lexically_normal(), fs::path(rig.saveDirectory + "/").lexically_normal());
    EXPECT_EQ(rig.controller->checkSaveFolder(rig.saveDirectory), Utils::resInvalidConfiguration);
}

// A save folder on a 1 MiB tmpfs and five files of 300 KiB: the out-of-space question
// comes with no partial file left; No ends the run and keeps the unsaved scratch files; a
// page that grows the file system and answers Yes gets the same file again and every file.
TEST(SaveRun, AFullSaveFolderAsksAndNoEndsWhileYesAfterGrowingItCompletes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "Yes after growing" : "No");
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        KvTest::SmallTmpfs smallfs("1m", "smallfs");
        if (!smallfs.mounted())
            GTEST_SKIP() << smallfs.why();
        const std::string mountPoint = smallfs.path();
        rig.saveDirectory = mountPoint + "/saved";
        rig.controller->setSaveDirectory(rig.saveDirectory);

        std::mt19937 random(7);
        std::vector<std::string> contents;
        std::vector<ScanResultItem*> items;
        for (int i = 0; i < 5; ++i) {
            std::string bytes(300 * 1024, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            contents.push_back(bytes);
            items.push_back(rig.addItem(bytes));
        }
        std::vector<std::string> scratchPaths;
        for (ScanResultItem* item : items)
            scratchPaths.push_back(item->getScratchPath());

        StandInSaveUI ui;
        std::vector<std::string> atQuestion;
        ui.onQuestion = [&] {
            // The run's record of its part files aside.
            for (const auto& entry : fs::directory_iterator(rig.saveDirectory))
                if (!Files::PartRecord::isRecordName(entry.path().filename()))
                    atQuestion.push_back(entry.path().filename().string());
            if (grow) {
                ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=64m,mode=0700"), 0);
            }
        };
        ui.outOfSpaceAnswers = {grow};
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(rig.runToEnd(ui));
        EXPECT_EQ(ui.count("ask out of space"), 1u);
        // Three files of 300 KiB fit into 1 MiB, the fourth does not.
        EXPECT_EQ(atQuestion.size(), 3u) << "no partial file while asking";
        if (grow) {
            EXPECT_EQ(ui.log.back(), "completed");
            EXPECT_EQ(ui.count("saved "), 5u) << "the same file was tried again, none skipped";
        } else {
            EXPECT_EQ(ui.log.back(), "ended resOutOfSpace");
            EXPECT_EQ(rig.controller->getSavedCount(), 3);
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string saved = rig.savedPath("File00" + std::to_string(i + 1) + ".JPG");
            if (static_cast<int>(i) < rig.controller->getSavedCount()) {
                EXPECT_EQ(readText(saved), contents[i]) << saved;
                EXPECT_FALSE(fs::exists(scratchPaths[i]));
            } else {
                EXPECT_FALSE(fs::exists(saved)) << "no partial file: " << saved;
                EXPECT_EQ(readText(scratchPaths[i]), contents[i]) << "an unsaved file keeps its scratch file";
            }
        }
    }
}

// The real guard: a card image selected as the scanned device and mounted through a loop
// device; a save folder on that mount is refused before any file.
TEST(SaveRun, ASaveFolderOnTheMountedScannedCardIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching and mounting a loop device needs root";
    if (const std::string missing = KvTest::firstMissingTool({"sfdisk", "mkfs.vfat", "mke2fs"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    const std::string card = rig.machine.path("card.img");
    ASSERT_EQ(KvTest::runTool({"truncate", "-s", "16M", card}), 0);
    KvTest::ToolOptions table;
    table.input = "start=2048, type=0e\n";
    ASSERT_EQ(KvTest::runToolWith({"sfdisk", "-q", card}, table).exitCode, 0);
    // A FAT card where the kernel mounts FAT, else an ext2 one: the guard knows devices, not
    // file systems.
    const bool fat = readText("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    const std::string type = fat ? "vfat" : "ext2";
    if (fat)
        ASSERT_EQ(KvTest::runTool({"mkfs.vfat", "-F", "16", "--offset", "2048", card}), 0);
    else
        ASSERT_EQ(KvTest::runTool({"mke2fs", "-q", "-F", "-t", "ext2", "-E", "offset=1048576", card, "15M"}), 0);
    const std::string before = KvTest::firstWordOf("sha256sum '" + card + "'");

    KvTest::ReadOnlyLoopDevice loop;
    if (const std::string why = loop.attach(card); !why.empty())
        GTEST_SKIP() << "no loop device here: " << why;
    const std::string mountPoint = rig.machine.path("cardmount");
    fs::create_directories(mountPoint);
    if (::mount((loop.node() + "p1").c_str(), mountPoint.c_str(), type.c_str(), MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot mount the card here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    rig.controller->getEngine().addVirtualDevice(card, 512, 0, 0);
    rig.controller->refreshDevices();
    rig.controller->setSelectedDevice(card);
    ASSERT_NE(rig.controller->findSelectedDevice(), nullptr);
    rig.addItem("never written");
    rig.controller->setSaveDirectory(mountPoint + "/saved");
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    EXPECT_TRUE(ui.ended);
    EXPECT_EQ(ui.log.back(), "ended resInvalidConfiguration");
    EXPECT_EQ(ui.count("saved "), 0u);
    EXPECT_EQ(rig.controller->checkSaveFolder(rig.machine.path("elsewhere")), Utils::resOK);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before);
}

// The save folder moved away and a link to another folder put under its name at several
// moments of a 150-file save: before the first file, as the second batch starts, inside a
// batch (files readied but not yet named), at the last file. Nothing lands in the link's
// target, every file saved before the swap is whole in the moved folder and counted, the
// run ends with resDirectoryNotFound, and every file not saved keeps its scratch file.
TEST(SaveRun, HostileSaveFolderSwappedForALinkGetsNothingMoreAndEndsTheRun)
{
    struct Moment {
        const char* what;
        int job;
    };
    const Moment moments[] = {{"before the first file", 1},
                              {"as the second batch starts", static_cast<int>(KVApp::SaveThread::kFirstBatchFiles) + 1},
                              {"inside a batch", static_cast<int>(KVApp::SaveThread::kFirstBatchFiles) + 4},
                              {"at the last file", 150}};
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        SaveRig rig;
        REQUIRE_SAVE_RIG(rig);
        const std::string target = rig.machine.path("target");
        const std::string moved = rig.machine.path("moved");
        fs::create_directories(target);
        const std::vector<ScanResultItem*> items = rig.addItems(150);
        std::vector<std::string> scratchPaths;
        for (const ScanResultItem* item : items)
            scratchPaths.push_back(item->getScratchPath());
        const std::string folder = rig.saveDirectory;
        auto started = std::make_shared<std::atomic<int>>(0);
        const int swapAt = moment.job;
        rig.controller->setSaveThreadFactory([=](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>();
            thread->setJobStartHook([=](const std::string&) {
                if (started->fetch_add(1) + 1 == swapAt) {
                    fs::rename(folder, moved);
                    fs::create_directory_symlink(target, folder);
                }
            });
            return thread;
        });
        StandInSaveUI ui;
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(rig.runToEnd(ui));
        EXPECT_EQ(ui.log.back(), "ended resDirectoryNotFound");
        EXPECT_EQ(ui.count("failed "), 1u);
        EXPECT_TRUE(fs::is_empty(target)) << "nothing went through the link";
        const std::int32_t saved = rig.controller->getSavedCount();
        EXPECT_LT(saved, swapAt) << "nothing was saved after the swap";
        if (swapAt == 1) {
            EXPECT_EQ(saved, 0);
        }
        std::size_t inMoved = 0;
        for (const auto& entry : fs::directory_iterator(moved)) {
            ++inMoved;
            EXPECT_TRUE(entry.is_regular_file() && entry.path().filename().string().front() != '.')
                << entry.path() << " is no saved file";
        }
        EXPECT_EQ(inMoved, static_cast<std::size_t>(saved));
        // Each file is whole in the moved folder or still in its scratch file.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string name = "File" + std::string(i + 1 < 10 ? "00" : i + 1 < 100 ? "0" : "") +
                                     std::to_string(i + 1) + ".JPG";
            const std::string bytes = "file " + std::to_string(i);
            if (i < static_cast<std::size_t>(saved))
                EXPECT_EQ(readText(moved + "/" + name), bytes) << name;
            else
                EXPECT_EQ(readText(scratchPaths[i]), bytes) << name << " lost its scratch file";
        }
    }
}

// Before a save, the part files a save killed earlier left in the save folder go, as its
// record proves them its own; a part file of a save still running stays, as do a file of a
// part's name that no record names (one saved from a card) and the files that are no part
// files. The save leaves no record of its own behind.
TEST(SaveRun, APartFileOfAKilledSaveGoesBeforeTheSaveAndOthersStay)
{
    SaveRig rig;
    REQUIRE_SAVE_RIG(rig);
    fs::create_directories(rig.saveDirectory);
    const std::vector<std::string> killed = KvTest::partsOfAKilledRun(rig.saveDirectory, {""});
    ASSERT_EQ(killed.size(), 1u);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string cards = rig.savedPath(".kvsave-" + std::to_string(child) + "-3.part");
    const std::string other = rig.savedPath(".hidden");
    for (const std::string& path : {cards, other})
        writeText(path, "half");
    Files::HeldFolder running;
    ASSERT_EQ(running.open(rig.saveDirectory, false), 0);
    auto record = std::make_shared<Files::PartRecord>();
    ASSERT_EQ(record->open(running), 0);
    running.recordPartsIn(record, "");
    Files::PartFile live;
    ASSERT_TRUE(live.create(running, 0644).valid());
    std::string livePath;
    for (const auto& entry : fs::directory_iterator(rig.saveDirectory))
        if (entry.path().filename().string().rfind(".kvsave-" + std::to_string(::getpid()) + "-", 0) == 0)
            livePath = entry.path();
    ASSERT_FALSE(livePath.empty());
    rig.addItem("whole");
    StandInSaveUI ui;
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(ui));
    EXPECT_EQ(ui.log.back(), "completed");
    EXPECT_FALSE(fs::exists(killed.front()));
    EXPECT_TRUE(fs::exists(livePath)) << "the part of a save still running went";
    EXPECT_EQ(readText(cards), "half");
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(readText(rig.savedPath("File001.JPG")), "whole");
    live.discard();
    record->close();
    for (const auto& entry : fs::directory_iterator(rig.saveDirectory))
        EXPECT_FALSE(Files::PartRecord::isRecordName(entry.path().filename())) << entry.path();
}

// At start, the wizard removes the part files killed saves left only in the dated save
// folders it makes below the save directory: with the save directory a home folder, a
// killed run's part in it, in the user's own folders and in folders whose names merely look
// dated stays, as does a part-named file no record names in a dated folder.
TEST(SaveRun, AtStartOnlyTheDatedSaveFoldersOfTheSaveDirectoryLoseLeftoverPartFiles)
{
    Machine machine;
    machine.standard();
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    const std::string home = machine.path("home");
    controller->setSaveDirectory(home);
    const std::pair<const char*, bool> folders[] = {
        {"", false},
        {"Documents", false},
        {"Pictures", false},
        {"2024-05-06", false},
        {"2024-05-06 07.08 (1)", false},
        {"2024-05-06 07.08 copy", false},
        {"2024-05-06 07.08", true},
        {"2024-05-06 07.08 (2)", true},
        {"2024-05-06 07.08 (14)", true},
    };
    std::vector<std::string> parts;
    for (const auto& [folder, removed] : folders) {
        const std::vector<std::string> left = KvTest::partsOfAKilledRun(home + "/" + std::string(folder), {""});
        ASSERT_EQ(left.size(), 1u) << folder;
        parts.push_back(left.front());
    }
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string unproven = home + "/2024-05-06 07.08/.kvsave-" + std::to_string(child) + "-7.part";
    writeText(unproven, "saved from a card");
    controller->refreshDevices();
    for (std::size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(fs::exists(parts[i]), !folders[i].second) << "in '" << folders[i].first << "'";
    EXPECT_EQ(readText(unproven), "saved from a card");
}

// A save into a folder on another file system than the scratch folder copies: it names each
// copy, then removes the scratch files once the names are on disk. Killed between the two
// (at the third of four names), the next start, before any device is listed, keeps only
// the finds not saved, counts only them, and removes the part files the killed save's
// record proves its own; what was saved stays as it is.
TEST(SaveRun, TheNextStartKeepsOnlyWhatAKilledCopyingSaveLeftUnsavedAndRemovesItsParts)
{
    Machine machine;
    machine.standard();
    const std::string pictures = machine.path("home/Pictures");
    fs::create_directories(pictures);
    {
        std::string failure;
        std::unique_ptr<KVController> controller = start(machine, failure);
        ASSERT_TRUE(controller) << failure;
        controller->setSaveDirectory(pictures);
    }
    fs::create_directories(machine.path("cache/kelvane"));
    const std::string scratch = WorkDirectories::scratchFolderOf(machine.path("cache/kelvane"));
    std::vector<std::string> scratchPaths;
    {
        KVApp::FolderScratchSource killed(scratch);
        ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
        for (int i = 0; i < 4; ++i) {
            Utils::Result result = Utils::resOK;
            std::unique_ptr<Files::File> file = killed.createScratchFile(6, result);
            ASSERT_TRUE(file) << Utils::resultName(result);
            const std::string bytes = "photo" + std::to_string(i);
            file->seek(0, Utils::RandomAccessStream::seekBegin);
            ASSERT_EQ(file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
            file->close();
            killed.findWhole(*file, FindRecord::Find{});
            killed.findNamed(file->getPathUtf8(), "File00" + std::to_string(i + 1) + ".JPG");
            scratchPaths.push_back(file->getPathUtf8());
        }
    }
    const Utils::UniqueFd held(::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::vector<FindRecord::Vouched> vouched = FindRecord::vouchedIn(held.get());
    ASSERT_EQ(vouched.size(), 4u);
    const std::string saveFolder =
        pictures + "/" + KVApp::SaveFolderName::make(Utils::toLocalBrokenDownTime(vouched[0].runStart), 1);
    // The first two copies took their names; the others' part files were left, the first of
    // them with its record's line that it was about to take its name.
    const std::vector<std::string> parts = KvTest::partsOfAKilledRun(saveFolder, {"", ""}, 1);
    ASSERT_EQ(parts.size(), 2u);
    for (int i = 0; i < 2; ++i)
        writeText(saveFolder + "/File00" + std::to_string(i + 1) + ".JPG", "photo" + std::to_string(i));

    std::string failure;
    std::unique_ptr<KVController> next = start(machine, failure);
    ASSERT_TRUE(next) << failure;
    ASSERT_EQ(next->getSaveDirectory(), pictures);
    const std::vector<KVApp::Controller::KeptFinds> kept = next->getKeptFindsOfStoppedRuns();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].count, 2u) << "finds the save had saved were kept again";
    std::set<std::string> keptBytes;
    for (const auto& entry : fs::directory_iterator(kept[0].folder))
        keptBytes.insert(readText(entry.path()));
    EXPECT_EQ(keptBytes, (std::set<std::string>{"photo2", "photo3"}));
    const std::string said = Utils::wideToUtf8(next->describeKeptFinds());
    EXPECT_NE(said.find("2 files"), std::string::npos) << said;
    for (const std::string& part : parts)
        EXPECT_FALSE(fs::exists(part)) << "the start left the part file " << part;
    for (const auto& entry : fs::directory_iterator(saveFolder))
        EXPECT_FALSE(Files::PartRecord::isRecordName(entry.path().filename())) << entry.path();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readText(saveFolder + "/File00" + std::to_string(i + 1) + ".JPG"), "photo" + std::to_string(i));
        EXPECT_FALSE(fs::exists(scratchPaths[i]));
    }
}

} // namespace

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_SAVE_RIG
