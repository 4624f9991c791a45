// The scan run under the application controller: a card image made by real tools is
// scanned on the scan thread, its events reach the scan result and the scan controller on
// the tick, and the run can be paused, resumed and stopped.

#include "AppTestSupport.h"

#include "core/tests/TestFolders.h"
#include "devices/tests/MountedLoop.h"

#include "app/src/KVController.h"
#include "app/src/Save/SaveController.h"
#include "app/src/Save/SaveUI.h"
#include "app/src/Scan/ListThumbnailStrip.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "app/src/Scan/ScanUI.h"
#include "app/src/ShutdownLeftovers.h"
#include "core/src/File.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/Thread.h"
#include "core/src/Time.h"
#include "devices/src/LogicalDevice.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "scratch/src/ScratchFileSource.h"
#include "settings/src/BrandDefinition.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/Wait.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace AppTest;
using KVApp::ScanResultItem;

std::string sha256(const std::string& path)
{
    return KvTest::firstWordOf("sha256sum '" + path + "'");
}

// A FAT16 card made by sfdisk, mkfs.vfat and mcopy holding photos made by ImageMagick
// and cjpeg; `onePhoto` keeps only the first of the small ones, `big` adds two photos of
// more than 1 MiB together. Empty text on success.
std::string makeCard(const std::string& folder, bool big, bool onePhoto, std::vector<std::string>& files)
{
    const auto run = [](const std::vector<std::string>& argv, const std::string& dir = {}) {
        KvTest::ToolOptions options;
        options.workingDir = dir;
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
        return result.exitCode == 0 ? std::string() : argv[0] + ": " + result.err;
    };
    std::vector<std::vector<std::string>> steps = {
        {"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", "IMG_0001.JPG"},
        {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60", "pic.png"},
        {"convert", "-size", "300x200", "gradient:yellow-black", "a.ppm"},
    };
    if (onePhoto)
        steps.resize(1);
    if (big) {
        steps.push_back({"convert", "-size", "900x700", "xc:", "+noise", "Random", "-quality", "97", "big1.jpg"});
        steps.push_back({"convert", "-size", "900x700", "xc:", "+noise", "Gaussian", "-quality", "97", "big2.jpg"});
    }
    for (const auto& step : steps)
        if (std::string problem = run(step, folder); !problem.empty())
            return problem;
    files = {"IMG_0001.JPG"};
    if (!onePhoto) {
        if (KvTest::runTool({"cjpeg", "-quality", "80", "-outfile", folder + "/DSC00042.JPG", folder + "/a.ppm"}) != 0)
            return "cjpeg failed";
        files = {"IMG_0001.JPG", "pic.png", "DSC00042.JPG"};
    }
    if (big) {
        files.push_back("big1.jpg");
        files.push_back("big2.jpg");
    }
    const std::string card = folder + "/card.img";
    if (std::string problem = run({"truncate", "-s", "16M", card}); !problem.empty())
        return problem;
    KvTest::ToolOptions input;
    input.input = "start=2048, type=0e\n";
    if (KvTest::runToolWith({"sfdisk", "-q", card}, input).exitCode != 0)
        return "sfdisk failed";
    if (std::string problem = run({"mkfs.vfat", "-F", "16", "--offset", "2048", card}); !problem.empty())
        return problem;
    std::vector<std::string> copy = {"mcopy", "-i", card + "@@1M"};
    for (const std::string& file : files)
        copy.push_back(folder + "/" + file);
    copy.push_back("::/");
    return run(copy);
}

class StandInScanUI : public ScanUI {
public:
    void showMetaInfo(ScanResultItem* item) override { shown.push_back(item); }
    void showPreview(const KVApp::ScanBitmapRef& bitmap) override { previews.push_back(bitmap); }
    KVApp::ThumbnailStrip& getThumbnails() override { return strip; }
    KVApp::ListThumbnailStrip strip;
    std::vector<ScanResultItem*> shown;
    std::vector<KVApp::ScanBitmapRef> previews;
};

// Holds workers that ignore every stop request until the test opens it. Should nobody
// open it (a shutdown that waits for its workers), it opens by itself after the hang limit
// and says so, so that the test fails instead of hanging.
class StubbornGate {
public:
    StubbornGate()
        : m_rescue([this] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_changed.wait_for(lock, KvTest::kHangLimit, [this] { return m_open; })) {
                  m_rescued = true;
                  m_open = true;
                  m_changed.notify_all();
              }
          })
    {
    }
    ~StubbornGate()
    {
        open();
        m_rescue.join();
    }
    // Called by a worker: waits for the gate whatever stops are requested.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitForWorker()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool rescued()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_rescued;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
    bool m_rescued = false;
    std::thread m_rescue;
};

// A scratch source that holds the scan inside a file's creation until released.
class GatedScratch : public KVApp::ScratchFileSource {
public:
    explicit GatedScratch(const std::string& folder) : m_real(folder) {}
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override
    {
        m_gate.pass();
        return m_real.createScratchFile(size, result);
    }
    void waitForCaller() { m_gate.waitForWorker(); }
    void open() { m_gate.open(); }

private:
    StubbornGate m_gate;
    KVApp::FolderScratchSource m_real;
};

// Refuses the first `refusals` files with a full disk, then makes them.
class FullFirstScratch : public KVApp::ScratchFileSource {
public:
    FullFirstScratch(const std::string& folder, int okFirst) : m_real(folder), m_okFirst(okFirst) {}
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override
    {
        if (m_okFirst-- > 0)
            return m_real.createScratchFile(size, result);
        result = Utils::resOutOfSpace;
        return nullptr;
    }

private:
    KVApp::FolderScratchSource m_real;
    std::atomic<int> m_okFirst;
};

struct RunRig {
    RunRig(bool big = false, bool onePhoto = false)
    {
        machine.standard();
        controller = start(machine, failure, UISeams{nullptr, nullptr, &messages});
        if (!controller)
            return;
        for (int category = 0; category < 4; ++category)
            controller->setCategoryEnabled(category, true);
        controller->setSelectedBrand(controller->getBrands().front()->getDisplayName());
        controller->setSaveDirectory(machine.path("saved"));
        cardFolder = machine.path("card");
        fs::create_directories(cardFolder);
        problem = makeCard(cardFolder, big, onePhoto, files);
        if (!problem.empty())
            return;
        card = cardFolder + "/card.img";
        controller->getEngine().addVirtualDevice(card, 512, 0, 0);
        controller->refreshDevices();
        controller->setSelectedDevice(card);
    }
    // Starts a scan on the scan thread (the page's default mode, the chosen types) with
    // scratch files from the source; whether a scan thread exists.
    bool startScanWith(KVApp::ScratchFileSource& scratch)
    {
        controller->setScratchFileSource(&scratch);
        controller->setDefaultScanMode();
        controller->applyEnabledTypes();
        controller->startScan();
        return controller->isScanning();
    }
    // Ticks until the scan thread has been reaped.
    bool runToEnd(ScanController* scan = nullptr)
    {
        return tickUntil(*controller, [&] {
            if (scan)
                scan->checkPauseState();
            return !controller->isScanning();
        });
    }
    std::set<std::string> scratchDigests()
    {
        std::set<std::string> digests;
        KVApp::ScanResult& result = controller->getScanResult();
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            digests.insert(sha256(result.getItem(i)->getScratchPath()));
        return digests;
    }
    std::set<std::string> originalDigests()
    {
        std::set<std::string> digests;
        for (const std::string& file : files)
            digests.insert(sha256(cardFolder + "/" + file));
        return digests;
    }

    Machine machine;
    RecordingMessages messages;
    std::string failure;
    std::unique_ptr<KVController> controller;
    std::string cardFolder;
    std::string card;
    std::string problem;
    std::vector<std::string> files;
};

#define REQUIRE_RIG(rig)                                                                                               \
    ASSERT_TRUE((rig).controller) << (rig).failure;                                                                    \
    if (!(rig).problem.empty())                                                                                        \
    KV_SKIP_OR_FAIL() << "could not make the card image: " << (rig).problem

TEST(ScanRun, EveryPhotoOfAToolMadeCardComesOutByteForByteAndTheCardIsUntouched)
{
    RunRig rig;
    REQUIRE_RIG(rig);
    const std::string before = sha256(rig.card);
    KvTest::TempFolder scratchRoot("kv-scratchroot");
    KVApp::FolderScratchSource scratch(scratchRoot / "s");
    rig.controller->setScratchFileSource(&scratch);
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    EXPECT_EQ(rig.controller->getScanMode(), 1) << "the page's default: content, overlapping";
    ASSERT_TRUE(rig.runToEnd(&scan));
    scan.checkPauseState();
    EXPECT_TRUE(scan.isFinished());
    EXPECT_EQ(scan.getProgressPercent(), 100);
    EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resOK);

    const std::set<std::string> found = rig.scratchDigests();
    for (const std::string& digest : rig.originalDigests())
        EXPECT_TRUE(found.count(digest)) << "an original is missing among the scratch files";
    EXPECT_EQ(ui.strip.getItemCount(), static_cast<std::int32_t>(rig.controller->getScanResult().getItemCount()));
    EXPECT_EQ(ui.strip.at(0).label, "File001.JPG");
    EXPECT_EQ(sha256(rig.card), before) << "the scanned card is never written";
    // Scratch files are private.
    struct stat info {};
    ASSERT_EQ(::stat(rig.controller->getScanResult().getItem(0)->getScratchPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ScanRun, TheScanRunsAheadOfTheTicksAndEndsOnlyOnceATickFindsNothingLeftToDeliver)
{
    RunRig rig;
    REQUIRE_RIG(rig);
    KvTest::TempFolder scratchRoot("kv-scratchroot");
    KVApp::FolderScratchSource scratch(scratchRoot / "s");
    ASSERT_TRUE(rig.startScanWith(scratch));
    KVApp::ScanThread* thread = rig.controller->getScanThread();
    // Not a single tick: the whole card is scanned all the same, and the thread stays on
    // while its finds wait.
    ASSERT_TRUE(KvTest::eventually([&] { return thread->isScanOver(); }));
    EXPECT_TRUE(thread->isRunning());
    KVApp::ScanResult& result = rig.controller->getScanResult();
    const auto allComplete = [&] {
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getStatus() != ScanResultItem::stCompleted)
                return false;
        return result.getItemCount() >= rig.files.size();
    };
    ASSERT_TRUE(tickUntil(*rig.controller, allComplete));
    // The tick that delivered the last finds leaves the scan on; so a pause made on what
    // it delivered finds the scan on, and it stays on, delivering nothing, while paused.
    ASSERT_TRUE(rig.controller->isScanning());
    rig.controller->pauseScan();
    const std::size_t items = result.getItemCount();
    for (int tick = 0; tick < 5; ++tick)
        rig.controller->onTick();
    EXPECT_TRUE(rig.controller->isScanning()) << "a paused scan ended";
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(result.getItemCount(), items);
    // After the resume, a tick that finds nothing left ends and reaps it.
    rig.controller->resumeScan();
    ASSERT_TRUE(rig.runToEnd());
    EXPECT_EQ(result.getScanOutcome(), Utils::resOK);
    const std::set<std::string> found = rig.scratchDigests();
    for (const std::string& digest : rig.originalDigests())
        EXPECT_TRUE(found.count(digest)) << "an original is missing among the scratch files";
}

TEST(ScanRun, APausedScanDeliversNothingAndAStopWhilePausedLetsTheEventsFlow)
{
    RunRig rig;
    REQUIRE_RIG(rig);
    KvTest::TempFolder scratchRoot("kv-scratchroot");
    // The first file gets its scratch file, the second finds the disk full: the scan
    // pauses itself with the first file's events queued.
    FullFirstScratch scratch(scratchRoot / "s", 1);
    ASSERT_TRUE(rig.startScanWith(scratch));
    ASSERT_TRUE(KvTest::eventually([&] { return rig.controller->getScanPauseReason() == 1; }));
    for (int tick = 0; tick < 5; ++tick)
        rig.controller->onTick();
    EXPECT_EQ(rig.controller->getScanResult().getItemCount(), 0u) << "a paused scan delivers nothing";

    rig.controller->cancelScan();
    EXPECT_FALSE(rig.controller->isScanPaused());
    ASSERT_TRUE(rig.runToEnd());
    EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resCancelled);
    ASSERT_EQ(rig.controller->getScanResult().getItemCount(), 1u);
    ScanResultItem* item = rig.controller->getScanResult().getItem(0);
    // The pause also halted the reads, so the first file may not have been written whole
    // before the stop: it then ends cancelled; either way its end reached the result.
    EXPECT_NE(item->getStatus(), ScanResultItem::stRecovering);
    if (item->getStatus() == ScanResultItem::stCompleted) {
        EXPECT_EQ(sha256(item->getScratchPath()), sha256(rig.cardFolder + "/IMG_0001.JPG"));
    }
}

// A close that cannot be refused while a scan waits on a full scratch disk: the exit ends
// the scan thread within the bound (it looks for no more files and writes the one it had
// found), and the file it had begun reaches the result either whole or cancelled.
TEST(ScanRun, AnExitStopsAPausedScanWithinItsBound)
{
    RunRig rig;
    REQUIRE_RIG(rig);
    KvTest::TempFolder scratchRoot("kv-scratchroot");
    FullFirstScratch scratch(scratchRoot / "s", 1);
    EXPECT_FALSE(rig.controller->isRunActive());
    ASSERT_TRUE(rig.startScanWith(scratch));
    ASSERT_TRUE(KvTest::eventually([&] { return rig.controller->getScanPauseReason() == 1; }));
    EXPECT_FALSE(rig.controller->isRunActive()) << "a paused scan lets the options change";

    EXPECT_TRUE(rig.controller->stopRunsForExit(std::chrono::seconds(30)));
    EXPECT_TRUE(!rig.controller->getScanThread() || !rig.controller->getScanThread()->isRunning());
    // A tick takes a bounded amount of work: on a slow machine the last events need more.
    EXPECT_TRUE(KvTest::eventually([&] {
        rig.controller->onTick();
        return !rig.controller->isScanning();
    }));
    // The scan looked for no more files and wrote the one it had found (its scratch disk
    // took it at the next try), or was cut short at its end.
    const Utils::Result outcome = rig.controller->getScanResult().getScanOutcome();
    EXPECT_TRUE(outcome == Utils::resOK || outcome == Utils::resCancelled) << Utils::resultName(outcome);
    ASSERT_EQ(rig.controller->getScanResult().getItemCount(), 1u);
    ScanResultItem* item = rig.controller->getScanResult().getItem(0);
    EXPECT_NE(item->getStatus(), ScanResultItem::stRecovering);
    if (item->getStatus() == ScanResultItem::stCompleted) {
        EXPECT_EQ(sha256(item->getScratchPath()), sha256(rig.cardFolder + "/IMG_0001.JPG"));
    }
}

// A device copy stuck in a read: a worker that ends only when the gate opens.
class StubbornWorker : public Threads::Thread {
public:
    explicit StubbornWorker(StubbornGate& gate) : m_gate(gate) {}
    ~StubbornWorker() override { wait(); }

protected:
    std::uint32_t run() override
    {
        m_gate.pass();
        return 0;
    }

private:
    StubbornGate& m_gate;
};

// A scratch disk that hangs the scan inside a file's creation, then refuses the file.
class StubbornScratch : public KVApp::ScratchFileSource {
public:
    explicit StubbornScratch(StubbornGate& gate) : m_gate(gate) {}
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t, Utils::Result& result) override
    {
        m_gate.pass();
        result = Utils::resAccessDenied;
        return nullptr;
    }

private:
    StubbornGate& m_gate;
};

// Workers that ignore the stop for longer than the shutdown's bound (an adopted device
// copy, a scan held in a scratch file's creation): the controller's destruction returns
// while they still run, leaves them behind with the engine they read, and they end on
// their own once let go.
TEST(ScanRun, WorkersThatOutlastTheShutdownBoundAreLeftBehindInsteadOfJoined)
{
    for (const bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "scan thread" : "adopted worker");
        RunRig rig;
        REQUIRE_RIG(rig);
        StubbornGate gate;
        StubbornScratch scratch(gate);
        Threads::Thread* worker = nullptr;
        if (scan) {
            ASSERT_TRUE(rig.startScanWith(scratch));
            worker = rig.controller->getScanThread();
            gate.waitForWorker();
            EXPECT_FALSE(rig.controller->stopRunsForExit(std::chrono::milliseconds(20)));
        } else {
            auto thread = std::make_unique<StubbornWorker>(gate);
            ASSERT_TRUE(thread->start());
            worker = thread.get();
            gate.waitForWorker();
            rig.controller->adoptThread(std::move(thread));
        }
        rig.controller->setShutdownWaitLimit(std::chrono::milliseconds(20));
        const std::size_t leftBefore = KVApp::ShutdownLeftovers::count();
        rig.controller.reset();
        EXPECT_FALSE(gate.rescued()) << "the destruction waited for the worker";
        // The worker and the engine; a scan thread also keeps the work directories and
        // their scratch source.
        EXPECT_EQ(KVApp::ShutdownLeftovers::count() - leftBefore, scan ? 4u : 2u);
        EXPECT_TRUE(worker->isRunning()) << "left running, not joined";
        gate.open();
        // Its object is kept: the worker ends and is joined here (isRunning reaps it).
        EXPECT_TRUE(KvTest::eventually([&] { return !worker->isRunning(); }));
    }
}

TEST(ScanRun, ConfirmCancelByAnswerAndByPauseBefore)
{
    const struct {
        bool pausedBefore;
        int answer;
        bool stopped;
        bool pausedAfter;
    } cases[] = {
        {false, Application::MessageSeam::mbYes, true, false},
        {false, Application::MessageSeam::mbNo, false, false},
        {true, Application::MessageSeam::mbNo, false, true},
        {true, Application::MessageSeam::mbYes, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.pausedBefore) + " " + std::to_string(test.answer));
        RunRig rig;
        REQUIRE_RIG(rig);
        KvTest::TempFolder scratchRoot("kv-scratchroot");
        GatedScratch scratch(scratchRoot / "s");
        rig.controller->setScratchFileSource(&scratch);
        StandInScanUI ui;
        ScanController scan(*rig.controller, ui);
        scratch.waitForCaller();
        if (test.pausedBefore)
            scan.pause();
        rig.messages.answer = test.answer;
        scan.confirmCancel();
        ASSERT_EQ(rig.messages.messages.size(), 1u);
        KVApp::ScanThread* thread = rig.controller->getScanThread();
        EXPECT_EQ(thread->isStopRequested(), test.stopped);
        EXPECT_EQ(rig.controller->isScanPaused(), test.pausedAfter);
        scratch.open();
        rig.controller->cancelScan();
        ASSERT_TRUE(rig.runToEnd(&scan));
    }
}

TEST(ScanRun, SaveFolderNamesCountUpWithinAMinuteAndAPlainFileDoesNotCount)
{
    RunRig rig;
    ASSERT_TRUE(rig.controller) << rig.failure;
    rig.controller->setSelectedDevice("no such device");
    const std::string saveDir = rig.machine.path("saved");
    fs::create_directories(saveDir);
    // The names depend on the minute: a run that crosses a minute is tried again, without
    // the dated folders of the attempt before (one that crossed a minute may have made the
    // next minute's).
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const auto& entry : fs::directory_iterator(saveDir))
            if (entry.path().filename().string().front() != '.')
                fs::remove_all(entry.path());
        const auto startAndName = [&] {
            rig.controller->startScan();
            rig.runToEnd();
            EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resNotFound);
            return rig.controller->getSaveFolderName();
        };
        const std::string first = startAndName();
        const std::string base = first.substr(0, 16);
        std::ofstream(saveDir + "/" + base).put('x');
        const std::string plain = startAndName();
        fs::remove(saveDir + "/" + base);
        fs::create_directories(saveDir + "/" + base);
        const std::string second = startAndName();
        fs::create_directories(saveDir + "/" + second);
        const std::string third = startAndName();
        if (third.substr(0, 16) != base)
            continue;
        EXPECT_EQ(first, base);
        EXPECT_EQ(plain, base) << "a plain file of that name is not a folder";
        EXPECT_EQ(second, base + " (2)");
        EXPECT_EQ(third, base + " (3)");
        EXPECT_EQ(rig.controller->getSaveFolderPath(), saveDir + "/" + third);
        return;
    }
    FAIL() << "every attempt crossed a minute";
}

TEST(ScanRun, PrefetchMarginsFollowTheThumbnailCache)
{
    const struct {
        std::int32_t screen, pitch;
        std::uint64_t budget;
        std::uint32_t width, height;
        std::int32_t before, after;
    } cases[] = {
        {1920, 120, 4u << 20, 96, 72, 5, 128},           // 151 fit, 16 per screen
        {1920, 120, 16 * 4 * 96 * 72 + 0, 96, 72, 0, 0}, // one screen only
        {1920, 120, 23ull * 4 * 96 * 72, 96, 72, 5, 0},  // one screen + 7
        {1920, 120, 22ull * 4 * 96 * 72, 96, 72, 0, 0},  {1920, 0, 4u << 20, 96, 72, 5, 144},
        {3840, 120, 8ull << 30, 4096, 4096, 5, 89}, // 64-bit budget
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.budget);
        const ScanController::Prefetch prefetch =
            ScanController::computePrefetch(test.screen, test.pitch, test.budget, test.width, test.height);
        EXPECT_EQ(prefetch.before, test.before);
        EXPECT_EQ(prefetch.after, test.after);
    }
}

// Caches that record requests, for the controller's preview and thumbnail choices.
class RunRecordingCache : public KVApp::ScanImageCache {
public:
    void addImage(const std::string&, const std::string&, std::uint32_t) override {}
    void removeImage(const std::string& key) override { removed.push_back(key); }
    void setImageFile(const std::string&, const std::string&) override {}
    void requestImageData(const std::string& key) override { requested.push_back(key); }
    void cancelImageData(const std::string& key) override { cancelled.push_back(key); }
    bool touchItem(const std::string&) override { return true; }
    void handleImageData() override {}
    std::uint32_t getImageWidth() const override { return 96; }
    std::uint32_t getImageHeight() const override { return 72; }
    std::uint64_t getBudgetBytes() const override { return 4u << 20; }
    std::vector<std::string> requested, cancelled, removed;
};

TEST(ScanRun, ASelectedRecoveringItemGetsItsPreviewOnCompletionAndACancelledItemLeavesEverything)
{
    RunRig rig;
    ASSERT_TRUE(rig.controller) << rig.failure;
    rig.controller->setSelectedDevice("no such device");
    auto thumbs = std::make_unique<RunRecordingCache>();
    auto previews = std::make_unique<RunRecordingCache>();
    RunRecordingCache* previewCache = previews.get();
    rig.controller->setScanResult(std::make_unique<KVApp::ScanResult>(std::move(thumbs), std::move(previews)));
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    rig.runToEnd(&scan);
    KVApp::ScanResult& result = rig.controller->getScanResult();

    KvTest::TempFolder folder("kv-items");
    const auto recoverable = [&](const std::string& name) {
        const std::string path = folder / name;
        Files::File file(path);
        EXPECT_TRUE(file.createNew());
        KVApp::ScanThreadEventFileRecoverableContent event;
        event.fileType = FileInf::ftPNG;
        event.scratchPath = path;
        result.handleEvent(event);
        return path;
    };
    const std::string first = recoverable("KV01");
    const std::string second = recoverable("KV02");
    ASSERT_EQ(ui.strip.getItemCount(), 2);

    scan.handleItemSelected(ui.strip, 0);
    EXPECT_EQ(ui.shown.back(), result.findItem(first));
    ASSERT_EQ(ui.previews.size(), 1u) << "the generating placeholder";
    EXPECT_TRUE(previewCache->requested.empty());

    KVApp::ScanThreadEventFileRecoveryCompleted done;
    done.scratchPath = first;
    done.scratchFile = std::make_unique<Files::File>(first);
    ASSERT_TRUE(done.scratchFile->open(false));
    done.fileInfo = std::make_unique<FileInf::FileInfo>();
    done.fileInfo->setFileType(FileInf::ftPNG);
    result.handleEvent(done);
    EXPECT_EQ(previewCache->requested, std::vector<std::string>{first}) << "asked for on completion";
    EXPECT_EQ(ui.previews.size(), 2u);

    KVApp::ScanThreadEventFileRecoveryCanceled cancel;
    cancel.scratchPath = second;
    // The scratch file of a cancelled item is gone already (the writer deleted it); the
    // item then leaves the strip and the result.
    fs::remove(second);
    result.handleEvent(cancel);
    EXPECT_EQ(result.findItem(second), nullptr);
    EXPECT_EQ(ui.strip.getItemCount(), 1);
    EXPECT_EQ(ui.strip.at(0).key, first);
    EXPECT_FALSE(fs::exists(second));
}

// A file found by name whose bytes the engine could not vouch for (read through a layout its
// volume does not confirm) stays in the find list, marked as not verified in the user's
// language; the mark is the list's, apart from the name the user may edit and the file is
// saved under.
// A scan that has ended (on no device), in the language given, whose result's events the
// test gives by hand.
struct EndedScan {
    explicit EndedScan(const char* language = "en")
    {
        if (!rig.controller)
            return;
        rig.controller->setLanguage(language);
        rig.controller->setSelectedDevice("no such device");
        rig.controller->setScanResult(std::make_unique<KVApp::ScanResult>(std::make_unique<RunRecordingCache>(),
                                                                          std::make_unique<RunRecordingCache>()));
        scan = std::make_unique<ScanController>(*rig.controller, ui);
        rig.runToEnd(scan.get());
    }
    KVApp::ScanResult& result() { return rig.controller->getScanResult(); }

    RunRig rig;
    StandInScanUI ui;
    std::unique_ptr<ScanController> scan;
};

TEST(ScanRun, AFileTheEngineDoesNotVouchForIsListedAsNotVerified)
{
    EndedScan ended;
    ASSERT_TRUE(ended.rig.controller) << ended.rig.failure;
    StandInScanUI& ui = ended.ui;
    ScanController& scan = *ended.scan;
    KVApp::ScanResult& result = ended.result();

    KvTest::TempFolder folder("kv-items");
    for (const bool unverified : {false, true}) {
        KVApp::ScanThreadEventFileRecoverableFileSystem event;
        event.name = unverified ? "doubt.jpg" : "sure.jpg";
        event.scratchPath = folder / event.name;
        event.verdict = unverified ? FileInf::FindVerdict::notVerified("its volume is not confirmed") : FileInf::FindVerdict();
        result.handleEvent(event);
    }
    ASSERT_EQ(ui.strip.getItemCount(), 2);
    EXPECT_EQ(ui.strip.at(0).label, "sure.jpg");
    EXPECT_EQ(ui.strip.at(1).label, "doubt.jpg");
    EXPECT_EQ(ui.strip.at(1).mark, "not verified");
    EXPECT_EQ(ui.strip.at(0).mark, "");
    EXPECT_TRUE(result.findItem(folder / "doubt.jpg")->isInDoubt());
    EXPECT_FALSE(result.findItem(folder / "sure.jpg")->isInDoubt());

    ui.strip.at(1).label = "renamed.jpg";
    scan.handleItemLabelChanged(ui.strip, 1);
    EXPECT_EQ(result.findItem(folder / "doubt.jpg")->getDisplayName(), "renamed.jpg");
}

// A find whose check runs after its bytes are written is marked as being checked; its mark
// follows the verdict when the file comes back: gone once it is proven, the one word of its
// state when a check found it damaged (its details then say why) or could not judge it. The
// German words are the same three.
TEST(ScanRun, AFindsMarkFollowsItsVerdictFromCheckingToWhatItsCheckFound)
{
    struct Case {
        const char* name;
        FileInf::FindVerdict verdict; // what its check found
        const char* mark;
        const char* markDe;
    };
    const Case cases[] = {
        {"proven.jpg", FileInf::FindVerdict::proven(), "", ""},
        {"damaged.jpg", FileInf::FindVerdict::contradicted(4096, "its picture data stop decoding; cut where they stop"),
         "damaged", "beschädigt"},
        {"stopped.jpg", FileInf::FindVerdict::notVerified("its check was stopped before it ended"), "not verified",
         "nicht geprüft"},
    };
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        EndedScan ended(language);
        ASSERT_TRUE(ended.rig.controller) << ended.rig.failure;
        StandInScanUI& ui = ended.ui;
        ScanController& scan = *ended.scan;
        KVApp::ScanResult& result = ended.result();
        KvTest::TempFolder folder("kv-items");
        const bool english = std::string(language) == "en";
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            KVApp::ScanThreadEventFileRecoverableFileSystem found;
            found.name = cases[i].name;
            found.scratchPath = folder / cases[i].name;
            found.verdict = FileInf::FindVerdict().pending();
            result.handleEvent(found);
            ASSERT_EQ(ui.strip.getItemCount(), static_cast<std::int32_t>(i + 1));
            EXPECT_EQ(ui.strip.at(static_cast<std::int32_t>(i)).mark, english ? "checking" : "wird geprüft");
            KVApp::ScanThreadEventFileRecoveryCompleted completed;
            completed.scratchPath = found.scratchPath;
            completed.verdict = cases[i].verdict;
            completed.fileInfo = std::make_unique<FileInf::FileInfo>();
            result.handleEvent(completed);
            EXPECT_EQ(ui.strip.at(static_cast<std::int32_t>(i)).mark, english ? cases[i].mark : cases[i].markDe);
            EXPECT_EQ(result.findItem(found.scratchPath)->getSavedName(),
                      std::string(cases[i].name) + (cases[i].verdict.isWhole() ? "" : ".partial"));
        }
        // The damaged one's details say what its check found, and why.
        std::vector<std::pair<std::u16string, std::u16string>> details(8);
        scan.buildMetaInfo(details, result.findItem(folder / "damaged.jpg"));
        EXPECT_EQ(Utils::wideToUtf8(details[0].second),
                  english ? "damaged: its picture data stop decoding, and it was cut where they stop"
                          : "beschädigt: ihre Bilddaten lassen sich ab einer Stelle nicht mehr dekodieren, und sie "
                            "wurde dort abgeschnitten");
        const std::u16string checkLabel = details[0].first;
        EXPECT_EQ(Utils::wideToUtf8(checkLabel), english ? "Check" : "Prüfung");
        scan.buildMetaInfo(details, result.findItem(folder / "proven.jpg"));
        for (const auto& [label, value] : details)
            EXPECT_NE(label, checkLabel) << "a whole file has nothing to say of its check";
    }
}

// A scratch folder on a 1 MiB file system: the scan pauses for lack of space and says so
// once; with the file system grown and the scan resumed, every file comes out whole.
TEST(ScanRun, AFullScratchVolumePausesTheScanAndNothingIsLostAfterResume)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    RunRig rig(true);
    REQUIRE_RIG(rig);
    KvTest::SmallTmpfs smallfs("1m", "smallfs");
    if (!smallfs.mounted())
        GTEST_SKIP() << smallfs.why();
    const std::string mountPoint = smallfs.path();
    const std::string before = sha256(rig.card);
    KVApp::FolderScratchSource scratch(mountPoint + "/.kvc.scratch");
    rig.controller->setScratchFileSource(&scratch);
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    ASSERT_TRUE(tickUntil(*rig.controller, [&] {
        scan.checkPauseState();
        return scan.getPauseMessageShown() == 1 || !rig.controller->isScanning();
    }));
    ASSERT_TRUE(rig.controller->isScanning()) << "the scan ended without running out of room";
    EXPECT_EQ(rig.controller->getScanPauseReason(), 1);
    for (int tick = 0; tick < 3; ++tick)
        scan.checkPauseState();
    EXPECT_EQ(rig.messages.messages.size(), 1u) << "the notice shows once per pause";

    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=64m,mode=0700"), 0);
    scan.resume();
    ASSERT_TRUE(rig.runToEnd(&scan));
    EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resOK);
    const std::set<std::string> found = rig.scratchDigests();
    for (const std::string& digest : rig.originalDigests())
        EXPECT_TRUE(found.count(digest)) << "a file was lost to the full disk";
    EXPECT_EQ(sha256(rig.card), before);
    rig.controller->getScanResult().clear();
}

} // namespace

namespace {

TEST(ScanRun, ASaveDirectoryThatCannotBeExaminedEndsTheFolderSearch)
{
    RunRig rig;
    ASSERT_TRUE(rig.controller) << rig.failure;
    rig.controller->setSelectedDevice("no such device");
    // A link to itself: every name below it fails to be examined (ELOOP), so every name
    // counts as taken; the search ends and the save will fail visibly.
    const std::string loop = rig.machine.path("loop");
    fs::create_symlink(loop, loop);
    rig.controller->setSaveDirectory(loop);
    rig.controller->startScan();
    rig.runToEnd();
    EXPECT_EQ(rig.controller->getSaveFolderName().size(), 16u) << rig.controller->getSaveFolderName();
}

} // namespace

namespace {

class QuietSaveUI : public SaveUI {
public:
    void showFileThumbnail(const KVApp::ScanBitmapRef&) override {}
    void showSavingFile(const std::string&) override {}
    void showSaveCompleted() override { ended = true; }
    void showSaveEnded(Utils::Result code) override
    {
        ended = true;
        endCode = code;
    }
    void addSavedFile(ScanResultItem*, const std::string&) override {}
    void addFailedFile(ScanResultItem*, const std::string&, Utils::Result) override { ++failed; }
    bool askOutOfSpace() override { return false; }
    bool askWriteError() override { return false; }
    bool confirmCancel() override { return false; }
    bool ended = false;
    Utils::Result endCode = Utils::resOK;
    int failed = 0;
};

// Scan, then save on the save thread: every original comes out of the dated folder byte
// for byte, moved from the scratch folder of the same file system.
TEST(ScanRun, ScanThenSaveBringsEveryOriginalIntoTheDatedFolder)
{
    RunRig rig;
    REQUIRE_RIG(rig);
    const std::string before = sha256(rig.card);
    fs::create_directories(rig.machine.path("saved"));
    KVApp::FolderScratchSource scratch(rig.machine.path("saved/.scratch"));
    rig.controller->setScratchFileSource(&scratch);
    StandInScanUI scanUi;
    {
        ScanController scan(*rig.controller, scanUi);
        ASSERT_TRUE(rig.runToEnd(&scan));
    }
    const std::string folder = rig.controller->getSaveFolderPath();
    QuietSaveUI ui;
    SaveController save(*rig.controller, ui);
    ASSERT_TRUE(tickUntil(*rig.controller, [&] { return ui.ended; }));
    EXPECT_EQ(ui.endCode, Utils::resOK);
    EXPECT_EQ(ui.failed, 0);
    std::set<std::string> saved;
    for (const auto& entry : fs::directory_iterator(folder))
        saved.insert(sha256(entry.path().string()));
    for (const std::string& digest : rig.originalDigests())
        EXPECT_TRUE(saved.count(digest)) << "an original is missing in " << folder;
    // Every scratch file went: at the run's end its record of them goes too, and the empty
    // folder with it.
    EXPECT_TRUE(scratch.removeFolderIfUnused());
    EXPECT_FALSE(fs::exists(rig.machine.path("saved/.scratch")));
    EXPECT_EQ(sha256(rig.card), before);
}

// The devices the controller knows, each with its kind and mount points (for failure messages).
std::string devicesSeen(KVController& controller)
{
    std::string seen;
    for (const KV::DeviceReference* device : controller.getAllDevices()) {
        seen += std::string(device->getIdentifier() ? device->getIdentifier() : "?") + " at " +
                (device->getUniquePath() ? device->getUniquePath() : "?");
        if (Devices::LogicalDevice* logical = device->getLogicalDevice()) {
            seen += " kind " + std::to_string(static_cast<int>(logical->getDeviceType()));
            for (std::uint32_t i = 0; i < logical->getMountPointCount(); ++i)
                seen += std::string(" on ") + (logical->getMountPoint(i) ? logical->getMountPoint(i) : "?");
        }
        seen += "\n";
    }
    return seen;
}

// A scan and a save through the application's own work folders, with an ext2 image
// mounted beside them (as another program or a user may have it): the image is listed as
// a volume, yet nothing is made on it and its bytes stay the same.
TEST(ScanRun, AScanAndASaveBesideAMountedImageWriteNothingOnIt)
{
    // The image is mounted where only this process sees it: another program on the machine
    // (an older build scanning beside the test) must not be the one that writes on it.
    if (::unshare(CLONE_NEWNS) == 0) {
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    }
    KvTest::TempFolder folder("kv-beside");
    const std::string image = folder / "ext2.img";
    const std::string mountPoint = folder / "mnt";
    KvTest::MountedLoop loop;
    if (const std::string problem = loop.mount(image, mountPoint, "ext2", 8 << 20, "noatime"); !problem.empty())
        GTEST_SKIP() << problem;
    ::sync();
    const std::string before = sha256(image);
    struct stat folderBefore {};
    ASSERT_EQ(::stat(mountPoint.c_str(), &folderBefore), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, mountPoint.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB), 0);

    RunRig rig(true);
    REQUIRE_RIG(rig);
    // The image's volume is a candidate the user could enable, but is not enabled.
    bool listed = false;
    const WorkDirectories& work = rig.controller->getWorkDirectories();
    for (std::size_t i = 0; i < work.getEntryCount(); ++i)
        if (work.getEntry(i).key == mountPoint) {
            listed = true;
            EXPECT_FALSE(work.getEntry(i).enabled);
        }
    EXPECT_TRUE(listed) << rig.controller->getWorkDirectories().toString() << "\n"
                        << devicesSeen(*rig.controller) << "the image is on " << loop.node();

    StandInScanUI scanUi;
    {
        ScanController scan(*rig.controller, scanUi);
        ASSERT_TRUE(rig.runToEnd(&scan));
    }
    KVApp::ScanResult& result = rig.controller->getScanResult();
    ASSERT_GT(result.getItemCount(), 0u);
    for (std::size_t i = 0; i < result.getItemCount(); ++i)
        EXPECT_EQ(result.getItem(i)->getScratchPath().rfind(rig.machine.path("cache") + "/", 0), 0u)
            << result.getItem(i)->getScratchPath();
    const std::string saveFolder = rig.controller->getSaveFolderPath();
    {
        QuietSaveUI ui;
        SaveController save(*rig.controller, ui);
        ASSERT_TRUE(tickUntil(*rig.controller, [&] { return ui.ended; }));
        EXPECT_EQ(ui.endCode, Utils::resOK);
    }
    std::set<std::string> saved;
    for (const auto& entry : fs::directory_iterator(saveFolder))
        saved.insert(sha256(entry.path().string()));
    for (const std::string& digest : rig.originalDigests())
        EXPECT_TRUE(saved.count(digest)) << "an original is missing in " << saveFolder;
    rig.controller.reset();

    ::sync();
    alignas(inotify_event) char events[4096];
    const ssize_t count = ::read(watch, events, sizeof events);
    std::string seen;
    for (ssize_t at = 0; at > -1 && at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        seen += std::string(event->len ? event->name : ".") + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ::close(watch);
    EXPECT_EQ(seen, "") << "changes on the mounted image";
    struct stat folderAfter {};
    ASSERT_EQ(::stat(mountPoint.c_str(), &folderAfter), 0);
    EXPECT_EQ(folderAfter.st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
    EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(mountPoint + "/.kvc.scratch"));
    EXPECT_EQ(sha256(image), before);
}

} // namespace

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_RIG

namespace {

// The wizard's scan through its own work folders, then a save that was stopped with three
// finds handed over and not yet saved (the save takes a file's handle when it queues it;
// a stop at logout ends the program before the save thread reaches them): the program's
// end leaves the three whole in the scratch folder, vouched for by its record; the next
// start keeps them beside the scratch folder, under the names they would have been saved
// under, says where on its first page, and the clean-up once the devices are listed takes
// nothing of them.
TEST(ScanRun, FindsAStoppedSaveLeftWholeAreKeptAndNamedByTheNextStart)
{
    RunRig rig;
    ASSERT_TRUE(rig.controller) << rig.failure;
    if (!rig.problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << rig.problem;
    StandInScanUI scanUi;
    {
        ScanController scan(*rig.controller, scanUi);
        ASSERT_TRUE(rig.runToEnd(&scan));
    }
    KVApp::ScanResult& result = rig.controller->getScanResult();
    std::set<std::string> left;
    std::string scratchFolder;
    for (std::size_t i = 0; i < result.getItemCount() && left.size() < 3; ++i) {
        ScanResultItem* item = result.getItem(i);
        if (item->getStatus() != ScanResultItem::stCompleted)
            continue;
        left.insert(sha256(item->getScratchPath()));
        scratchFolder = Utils::getDirectory(item->getScratchPath());
        item->closeScratchFile();
    }
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(scratchFolder.rfind(rig.machine.path("cache") + "/", 0), 0u) << scratchFolder;
    rig.controller.reset();

    rig.controller = start(rig.machine, rig.failure, UISeams{nullptr, nullptr, &rig.messages});
    ASSERT_TRUE(rig.controller) << rig.failure;
    const auto& kept = rig.controller->getKeptFindsOfStoppedRuns();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].count, 3u);
    EXPECT_EQ(Utils::getDirectory(kept[0].folder), Utils::getDirectory(scratchFolder))
        << "kept beside the scratch folder";
    const std::string said = Utils::wideToUtf8(rig.controller->describeKeptFinds());
    EXPECT_NE(said.find("3 files"), std::string::npos) << said;
    EXPECT_NE(said.find(kept[0].folder), std::string::npos) << said;
    const auto keptBytes = [&] {
        std::set<std::string> digests;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(kept[0].folder, error))
            digests.insert(sha256(entry.path().string()));
        return digests;
    };
    EXPECT_EQ(keptBytes(), left);
    // The device page lists the devices and cleans the scratch folders up: what was kept stays.
    rig.controller->refreshDevices();
    EXPECT_EQ(keptBytes(), left);
    EXPECT_EQ(rig.controller->describeKeptFinds(true), u"") << "the device page names again what the first page named";
}

} // namespace

namespace {

// The wizard's own scratch source (the work directories and the records of their folders),
// whose records turn unwritable as the scratch file numbered `failFrom` (from 1) is handed
// out, before any of its find's lines: the file of each record in the scratch folders is
// replaced, under its descriptor, by /dev/full, which takes no byte (ENOSPC) and no
// reservation.
class RecordTurnsUnwritable : public KVApp::ScratchFileSource {
public:
    RecordTurnsUnwritable(WorkDirectories& directories, int failFrom) : m_real(directories), m_failFrom(failFrom) {}
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override
    {
        const int number = m_made.fetch_add(1) + 1;
        std::unique_ptr<Files::File> file = m_real.createScratchFile(size, result);
        if (number == m_failFrom)
            m_replaced = replaceRecords();
        return file;
    }
    int findBegun(const Files::File& file, const FindRecord::Find& find) override
    {
        return m_real.findBegun(file, find);
    }
    void findWhole(const Files::File& file, const FindRecord::Find& find) override { m_real.findWhole(file, find); }
    void letGo(std::unique_ptr<Files::File> file, int error) override { m_real.letGo(std::move(file), error); }
    int getRecordRefusal() const override { return m_real.getRecordRefusal(); }
    RecordFailures getRecordFailures() const override { return m_real.getRecordFailures(); }
    void retryRecords() override { m_real.retryRecords(); }
    ScratchRefusal getScratchRefusal() const override { return m_real.getScratchRefusal(); }
    void findNamed(const std::string& path, const std::string& name) override { m_real.findNamed(path, name); }
    int replaced() const { return m_replaced.load(); }
    int made() const { return m_made.load(); }
    // Puts the records' own files back under their descriptors (the cause mended).
    void mend()
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        for (const auto& [fd, kept] : m_kept) {
            ::dup2(kept, fd);
            ::close(kept);
        }
        m_kept.clear();
    }
    ~RecordTurnsUnwritable() override { mend(); }

private:
    int replaceRecords()
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        int replaced = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code unread;
            const std::string target = fs::read_symlink(entry.path(), unread).string();
            if (target.find("/.kvc.scratch/.kvfinds-") == std::string::npos)
                continue;
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (full < 0)
                continue;
            const int fd = std::stoi(entry.path().filename().string());
            const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (::dup2(full, fd) >= 0) {
                ++replaced;
                if (kept >= 0)
                    m_kept.emplace(fd, kept);
            } else if (kept >= 0) {
                ::close(kept);
            }
            ::close(full);
        }
        return replaced;
    }

    KVApp::WorkDirectoriesScratchSource m_real;
    const int m_failFrom;
    std::atomic<int> m_made{0};
    std::atomic<int> m_replaced{0};
    std::mutex m_keptLock;
    // The records' files, by the descriptor they were replaced under.
    std::map<int, int> m_kept;
};

// The wizard's scan, whose record of the finds cannot be written after its first find:
// no more finds are taken, the scan pauses and the user is told why, in the user's
// language, once per pause; resumed, the record is tried again (the next find's line fails
// again, and the one after it pauses the scan anew, when the card holds one); a stop ends
// the scan.
TEST(ScanRun, ARecordThatCannotBeWrittenPausesTheScanAndTellsWhy)
{
    RunRig rig(true);
    ASSERT_TRUE(rig.controller) << rig.failure;
    if (!rig.problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << rig.problem;
    RecordTurnsUnwritable scratch(rig.controller->getWorkDirectories(), 2);
    rig.controller->setScratchFileSource(&scratch);
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    const auto pausedForRecord = [&] {
        return tickUntil(*rig.controller, [&] {
            scan.checkPauseState();
            return scan.getPauseMessageShown() == 3 || !rig.controller->isScanning();
        });
    };
    ASSERT_TRUE(pausedForRecord());
    ASSERT_GE(scratch.replaced(), 1) << "no record was open after the first find";
    // The refusal comes with the scratch file after a find whose line failed. On a busy
    // machine the writer may try the failing lines only after the scan's last find was
    // handed a scratch file: then nothing is refused and the scan ends without a pause, and
    // its end tells the failure instead (as the next test shows whatever the load); what
    // stays proven is that no find was written unrecorded.
    if (!rig.controller->isScanning()) {
        scan.checkPauseState();
        ASSERT_EQ(rig.messages.messages.size(), 1u) << "the end tells what no pause told";
        EXPECT_NE(scan.getEndRecordResult(), Utils::resOK);
    } else {
        EXPECT_TRUE(rig.controller->isScanPaused());
        EXPECT_NE(rig.controller->getScanPauseRecordError(), 0);
        EXPECT_NE(scan.getPauseRecordResult(), Utils::resOK);
        for (int tick = 0; tick < 3; ++tick)
            scan.checkPauseState();
        ASSERT_EQ(rig.messages.messages.size(), 1u) << "the notice shows once per pause";
        const std::string said = Utils::wideToUtf8(rig.messages.messages[0]);
        // The folder it means, and the finds it cost: none is let go without a word.
        const std::string folder = rig.machine.path("cache") + "/kelvane/.kvc.scratch";
        EXPECT_EQ(said.rfind("The list of found files in " + folder + " could not be written: ", 0), 0u) << said;
        // None when only a whole find's line failed: that find stays in the list.
        const std::uint64_t letGo = rig.controller->getScanRecordFailures().count;
        const std::string cost = letGo == 0   ? std::string("No more files are taken until the list can be written")
                                 : letGo == 1 ? std::string("One found file could not be entered in it and was let go")
                                              : std::to_string(letGo) + " found files could not be entered in it";
        EXPECT_NE(said.find(cost), std::string::npos) << said;
        EXPECT_EQ(said.find(" 0 found files"), std::string::npos) << said;
        EXPECT_EQ(said.find("Options"), std::string::npos) << "it points to no setting that does not exist";
        EXPECT_EQ(said.find("$"), std::string::npos) << "the reason is told, not its template:\n" << said;

        scan.resume();
        ASSERT_TRUE(pausedForRecord());
        if (rig.controller->isScanning()) {
            EXPECT_EQ(rig.messages.messages.size(), 2u);
            rig.controller->cancelScan();
        }
    }
    ASSERT_TRUE(rig.runToEnd(&scan));
    // Of the finds made after the record failed, none was written unrecorded: each was let
    // go before its first byte.
    KVApp::ScanResult& result = rig.controller->getScanResult();
    std::size_t whole = 0;
    for (std::size_t i = 0; i < result.getItemCount(); ++i)
        whole += result.getItem(i)->getStatus() == ScanResultItem::stCompleted ? 1 : 0;
    EXPECT_LE(whole, 1u) << "finds were written after their record failed";
    rig.controller->getScanResult().clear();
}

// The record mended while the scan waits (here its files put back): the first Resume goes on,
// and the scan runs to its end without pausing again; every find let go for a line that
// failed is told, by the pause's notice or at the end.
TEST(ScanRun, ARecordMendedBeforeResumeLetsTheFirstResumeGoOn)
{
    RunRig rig(true);
    ASSERT_TRUE(rig.controller) << rig.failure;
    if (!rig.problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << rig.problem;
    RecordTurnsUnwritable scratch(rig.controller->getWorkDirectories(), 2);
    rig.controller->setScratchFileSource(&scratch);
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    ASSERT_TRUE(tickUntil(*rig.controller, [&] {
        scan.checkPauseState();
        return scan.getPauseMessageShown() == 3 || !rig.controller->isScanning();
    }));
    // On a busy machine the writer may try the failing lines only after the last find had its
    // scratch file: then no pause comes (the previous tests cover that end).
    if (rig.controller->isScanning()) {
        scratch.mend();
        scan.resume();
        ASSERT_TRUE(rig.runToEnd(&scan));
        scan.checkPauseState();
        EXPECT_EQ(scan.getPauseMessageShown(), 0) << "the first Resume after the mend paused again";
        EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resOK);
        // Every find the card holds past the failed ones came out whole.
        std::size_t whole = 0;
        KVApp::ScanResult& result = rig.controller->getScanResult();
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            whole += result.getItem(i)->getStatus() == ScanResultItem::stCompleted ? 1 : 0;
        EXPECT_EQ(whole + rig.controller->getScanRecordFailures().count, rig.files.size())
            << "finds let go without a word";
    }
    // Every let-go find was told: by the pause's notice, and those after it at the end.
    std::uint64_t told = 0;
    for (const std::u16string& message : rig.messages.messages) {
        const std::string said = Utils::wideToUtf8(message);
        if (said.find("One found file could not be entered") != std::string::npos)
            told += 1;
        else if (const std::size_t at = said.find(" found files could not be entered"); at != std::string::npos)
            told += std::stoull(said.substr(said.rfind(". ", at) + 2, at - said.rfind(". ", at) - 2));
    }
    EXPECT_EQ(told, rig.controller->getScanRecordFailures().count);
    rig.controller->getScanResult().clear();
}

// The scan's end tells a record failure that no pause told, in the user's language, once:
// the record fails only with the last find of a card of one photo, so no later scratch
// file is refused and the scan runs to its end unpaused, the find let go unwritten. Failures
// of the source before the scan began are not this scan's, and are not told.
TEST(ScanRun, ARecordThatFailsOnlyWithTheLastFindIsToldAtTheScansEnd)
{
    RunRig rig(false, true);
    ASSERT_TRUE(rig.controller) << rig.failure;
    if (!rig.problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << rig.problem;
    {
        RecordTurnsUnwritable scratch(rig.controller->getWorkDirectories(), 1);
        rig.controller->setScratchFileSource(&scratch);
        StandInScanUI ui;
        ScanController scan(*rig.controller, ui);
        ASSERT_TRUE(rig.runToEnd(&scan));
        for (int tick = 0; tick < 3; ++tick)
            scan.checkPauseState();
        ASSERT_TRUE(scan.isFinished());
        ASSERT_EQ(scratch.made(), 1) << "one photo, one find";
        ASSERT_GE(scratch.replaced(), 1) << "no record was open as the find had its scratch file";
        EXPECT_EQ(rig.controller->getScanResult().getScanOutcome(), Utils::resOK) << "the scan ran to its end";
        EXPECT_EQ(scan.getPauseMessageShown(), 0);
        KVApp::ScanResult& result = rig.controller->getScanResult();
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            EXPECT_NE(result.getItem(i)->getStatus(), ScanResultItem::stCompleted) << "written unrecorded";
        EXPECT_EQ(rig.controller->getScanRecordFailures().error, ENOSPC);
        EXPECT_EQ(scan.getEndRecordResult(), Utils::resOutOfSpace);
        ASSERT_EQ(rig.messages.messages.size(), 1u) << "the end tells it, once";
        const std::string said = Utils::wideToUtf8(rig.messages.messages[0]);
        EXPECT_NE(said.find("The scan has ended, but the list of found files in " + rig.machine.path("cache") +
                            "/kelvane/.kvc.scratch could not be written: there is no space left. One found file "
                            "could not be entered in it and was let go"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("$"), std::string::npos) << "the reason is told, not its template:\n" << said;
        result.clear();
    }

    // A source whose record failed before this scan (an earlier scan's) and fails no more.
    class FailedBefore : public KVApp::FolderScratchSource {
    public:
        using FolderScratchSource::FolderScratchSource;
        RecordFailures getRecordFailures() const override { return {3, EIO, {}}; }
    };
    KvTest::TempFolder scratchRoot("kv-scratchroot");
    FailedBefore scratch(scratchRoot / "s");
    rig.controller->setScratchFileSource(&scratch);
    rig.messages.messages.clear();
    StandInScanUI ui;
    ScanController scan(*rig.controller, ui);
    ASSERT_TRUE(rig.runToEnd(&scan));
    scan.checkPauseState();
    EXPECT_EQ(rig.controller->getScanRecordFailures().count, 0u);
    EXPECT_EQ(scan.getEndRecordResult(), Utils::resOK);
    EXPECT_EQ(rig.messages.messages.size(), 0u) << Utils::wideToUtf8(rig.messages.messages.front());
    EXPECT_EQ(rig.controller->getScanResult().getItemCount(), 1u);
    rig.controller->getScanResult().clear();
}

} // namespace
