// Burning saved files to stdio: pseudo-recorders: disc after disc, first fit in save order,
// the discs read back with isoinfo and xorriso; cancels, a disc too small, unusable discs,
// failed discs and failed saves.

#include "app/src/Burn/BurnController.h"
#include "app/src/Burn/BurnThread.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/DiscRec/FileSystem.h"
#include "core/src/LogDispatcher.h"
#include "core/src/LogEntry.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a BurnController against recorders that write ordinary files, so whole burns can be checked
// byte for byte without hardware. A test lists saved files in a ListSource, registers a recorder
// with the shared DriveService, builds the controller and calls start(). The controller then moves
// on through onTimer(), which the tests call in a loop until a final state or the moment they want
// to disturb. What it reports lands in a RecordingUI and, where needed, a WarningCapture, and is
// compared with the disc files left in the temporary folder. The last test drives BurnThread's
// progress queue directly.
class RecordingUI : public BurnUI {
public:
    void stateChanged(BurnState state) override { states.push_back(state); }
    void progressChanged(std::int32_t percent) override { percents.push_back(percent); }
    // The size is in bytes and belongs to the smallest pending file, so a disc that refuses a
    // 61440 byte and an 18427 byte file reports 18427.
    void mediaTooSmall(std::uint64_t size) override { tooSmall.push_back(size); }

    std::vector<BurnState> states;
    std::vector<std::int32_t> percents;
    std::vector<std::uint64_t> tooSmall;
};

// Stands in for the save step. Tests fill the list before they build the controller, because its
// totals are already checked before start(). Order matters: it is the save order that the
// first-fit packing follows.
class ListSource : public SavedFileSource {
public:
    std::vector<SavedFile> getSavedFiles() const override { return files; }
    std::vector<SavedFile> files;
};

// Collects the text of warnings and anything more severe while it lives. It installs itself as the
// process-wide dispatcher and leaves none behind when it goes, so two must not overlap. Tests
// declare it before the controller so that it outlives the controller and whatever that logs while
// being destroyed.
class WarningCapture : public Log::LogDispatcher {
public:
    WarningCapture() { Log::setDispatcher(this); }
    ~WarningCapture() override { Log::setDispatcher(nullptr); }
    std::vector<std::string> texts()
    {
        // Entries may be written from another thread while the test reads, so the list is copied
        // out under the same lock that write() takes.
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

protected:
    void write(const Log::LogEntry& entry) override
    {
        if (entry.getLevel() < Log::kWarning)
            return;
        std::lock_guard lock(m_mutex);
        m_texts.push_back(entry.getText());
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// The two states a burn cannot leave. bsIdle is not among them, so a loop waiting for this must
// follow a start() that succeeded, or it runs until the wait gives up.
bool isFinal(BurnState state)
{
    return state == bsCompletedOK || state == bsFailed;
}

class BurnTest : public ::testing::Test {
protected:
    // The drive service is a singleton that outlives each test. Recorders left in it would point
    // at a folder that is deleted with the fixture and would be visible to the next test.
    void TearDown() override { DiscRec::DriveService::instance().removePseudoRecorders(); }

    // A saved file of a size whose bytes differ from file to file.
    std::string saveFile(const std::string& name, std::uint64_t size, bool completed = true)
    {
        std::string bytes(size, '\0');
        // i * 7 alone repeats every 256 bytes, which would make all 2048 byte sectors of a file
        // alike; i / 4099 shifts the pattern as the file goes on, so misplaced sectors can show
        // up. The first letter of the name sets the start: byte 0 of "a.jpg" is 97. Files of equal
        // size therefore need different first letters to differ.
        for (std::uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 4099 + name[0]) & 0xFF);
        const std::string path = m_saved.file(name);
        KvTest::writeWholeFile(path, bytes);
        // The size is recorded at this moment. Later changes to the file on disk do not reach the
        // list, which is what the tests with a cut file depend on.
        m_source.files.push_back(SavedFile{path, size, completed});
        return path;
    }

    // Registers the disc folder as a recorder whose blank discs hold the given number of 2048 byte
    // sectors. The returned name is the address without the options, the form start() looks up. A
    // failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string addRecorder(std::uint64_t sectors, const std::string& type = "DVDPlusR")
    {
        std::string error;
        const std::string spec = "stdio:" + m_discs.path() + ",sectors=" + std::to_string(sectors) + ",type=" + type;
        EXPECT_EQ(DiscRec::DriveService::instance().addPseudoRecorder(spec, error), Utils::resOK) << error;
        return "stdio:" + m_discs.path();
    }

    // Steps the controller as the window's timer would until the burn has ended.
    static bool runToEnd(BurnController& controller)
    {
        return KvTest::eventually([&] {
            controller.onTimer();
            return isFinal(controller.getState());
        });
    }

    void burnWithAFileCut(bool beforeTheWindowOpens);

    // Files only move between pending and completed, so after success, failure or cancel the two
    // must still add up to the total, in bytes as well as in count.
    static void expectCountsAddUp(const BurnController& c)
    {
        EXPECT_EQ(c.getTotalSize(), c.getCompletedSize() + c.getPendingSize());
        EXPECT_EQ(c.getTotalCount(), c.getCompletedCount() + c.getPendingCount());
        EXPECT_EQ(c.getPendingFiles().size(), c.getPendingCount());
    }

    // Path of the n-th disc, counted from 1: disc(2) ends in "disc-002.iso". The recorder names
    // its files this way, so whether the path exists tells whether that disc was used.
    std::string disc(int n) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "disc-%03d.iso", n);
        return m_discs.file(name);
    }

    // The tool prints 64 hex digits and then the file name, which is cut off. With no output the
    // result is an empty string, not an error.
    static std::string sha256(const std::string& path)
    {
        const KvTest::ToolResult r = KvTest::runTool("sha256sum", {path});
        return r.out.substr(0, 64);
    }

    KvTest::TempFolder m_saved{"burn-saved"};
    KvTest::TempFolder m_discs{"burn-discs"};
    ListSource m_source;
    RecordingUI m_ui;
};

TEST_F(BurnTest, ThreeFilesOnTwoDiscsFirstFitInSaveOrder)
{
    if (!KvTest::toolExists("isoinfo") || !KvTest::toolExists("xorriso"))
        KV_SKIP_OR_FAIL() << "isoinfo or xorriso is not installed (scripts/setup.sh installs them)";
    // Sectors an image takes before any file is in it. Capacities are given relative to this, so
    // the tests control only the room left for file data.
    const std::uint64_t empty = DiscRec::FileSystem::getEmptyImageSectors();
    // Disc capacity: the image's own layout plus 75 sectors. Files 1 and 3 fit together,
    // file 2 does not fit beside file 1.
    const std::string f1 = saveFile("first file.jpg", 40 * 2048 - 100);
    const std::string f2 = saveFile("second.mov", 60 * 2048 - 7);
    const std::string f3 = saveFile("third.mp3", 20 * 2048 - 1);
    // The files round up to 40, 60 and 20 sectors. With 75 to spare, 40 + 60 = 100 is too much,
    // but 40 + 20 = 60 fits, so the third file overtakes the second, which gets disc 2 alone.
    const std::string recorder = addRecorder(empty + 75);

    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.getTotalCount(), 3u);
    EXPECT_EQ(controller.start(recorder), Utils::resOK);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsCompletedOK);
    EXPECT_EQ(controller.getErrorCode(), Utils::resOK);

    // Five states for each disc, then the end. The comparison is exact, so a repeated notification
    // or a wait for a third disc after the last file would fail it.
    const std::vector<BurnState> expected = {bsWaitingForMedia, bsCheckingMedia, bsBuildingImage, bsWriting,
                                             bsFinalizingWrite, bsWaitingForMedia, bsCheckingMedia, bsBuildingImage,
                                             bsWriting,         bsFinalizingWrite, bsCompletedOK};
    EXPECT_EQ(m_ui.states, expected);
    EXPECT_EQ(controller.getConsumedDVD(), 2u);
    EXPECT_EQ(controller.getConsumedCD(), 0u);
    EXPECT_EQ(controller.getCompletedCount(), 3u);
    EXPECT_EQ(controller.getPendingCount(), 0u);
    expectCountsAddUp(controller);
    ASSERT_FALSE(m_ui.percents.empty());
    EXPECT_EQ(m_ui.percents.back(), 100);
    for (std::int32_t percent : m_ui.percents)
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
    EXPECT_TRUE(m_ui.tooSmall.empty());
    EXPECT_FALSE(fs::exists(disc(3)));

    // Each disc lists its files in the root under their saved names.
    const std::vector<std::vector<std::string>> onDisc = {{f1, f3}, {f2}};
    for (int d = 0; d < 2; ++d) {
        const KvTest::ToolResult listing = KvTest::runTool("isoinfo", {"-l", "-R", "-J", "-i", disc(d + 1)});
        ASSERT_EQ(listing.exitCode, 0) << listing.err;
        const std::string out = m_discs.file("out" + std::to_string(d));
        const KvTest::ToolResult x = KvTest::runTool("xorriso", {"-osirrox", "on", "-indev", disc(d + 1), "-extract", "/", out});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(out))
            files += entry.is_regular_file();
        EXPECT_EQ(files, onDisc[d].size());
        for (const std::string& saved : onDisc[d]) {
            const std::string name = fs::path(saved).filename();
            EXPECT_NE(listing.out.find(name), std::string::npos) << listing.out;
            EXPECT_EQ(sha256(out + "/" + name), sha256(saved)) << name;
            // If the tool gave no output, both sums above would be empty and compare equal. This
            // makes sure that real digests were compared.
            EXPECT_EQ(sha256(saved).size(), 64u);
        }
    }

    // No drive stays handed out or grabbed.
    EXPECT_FALSE(DiscRec::DriveService::instance().isAnyWriteActive());
    burn::burn_drive_info* info = nullptr;
    const std::string address = "stdio:" + disc(2);
    // The library hands out a drive only when nobody holds it, so grabbing the disc file again
    // shows that the burn let go. ASSERT is needed because info stays null on failure and is
    // dereferenced next; the drive must be released before its info is freed.
    ASSERT_EQ(burn::burn_drive_scan_and_grab(&info, const_cast<char*>(address.c_str()), 0), 1);
    burn::burn_drive_release(info[0].drive, 0);
    burn::burn_drive_info_free(info);
}

// Photos made by ImageMagick on a FAT card made by mkfs.vfat and mtools, carved by kvtool's
// content scan (the saved files), burned to two discs: what xorriso extracts from the discs
// is SHA-256-identical to the saved files and to the originals on the card.
TEST_F(BurnTest, PhotosCarvedFromACardComeBackFromTheDiscs)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy", "isoinfo", "xorriso", "sha256sum"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder card("burn-card");
    // Falling dimensions give falling file sizes, which the packing below relies on. The fixed
    // seeds keep the pictures repeatable.
    const char* sizes[] = {"300x300", "250x250", "150x150"};
    std::vector<std::string> originals;
    for (int i = 0; i < 3; ++i) {
        originals.push_back(card.file("photo" + std::to_string(i + 1) + ".jpg"));
        ASSERT_EQ(KvTest::runTool("convert", {"-seed", std::to_string(i + 1), "-size", sizes[i], "plasma:fractal", originals[i]})
                      .exitCode,
                  0);
    }
    const std::string image = card.file("card.img");
    // The size is in 1024 byte blocks, so the card is 4 MiB. Being freshly made, it takes the
    // photos one after another in copying order.
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-C", image, "4096"}).exitCode, 0);
    for (const std::string& original : originals)
        ASSERT_EQ(KvTest::runTool("mcopy", {"-i", image, original, "::" + fs::path(original).filename().string()}).exitCode, 0);
    const std::string saved = card.file("saved");
    const KvTest::ToolResult scan =
        KvTest::runTool(kvtool, {"scan", "--content", image, saved, "--non-overlapping", "--types", "jpg"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;

    // The carved files in card order are the saved files, in save order.
    std::vector<std::string> savedFiles;
    for (const auto& entry : fs::directory_iterator(saved))
        savedFiles.push_back(entry.path().string());
    // Directory iteration has no defined order. Sorting by name gives card order, and the digest
    // comparison below proves it by matching each carved file with the original of the same index.
    std::sort(savedFiles.begin(), savedFiles.end());
    ASSERT_EQ(savedFiles.size(), 3u);
    std::vector<std::uint64_t> sectors;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sha256(savedFiles[i]), sha256(originals[i]));
        const std::uint64_t size = fs::file_size(savedFiles[i]);
        m_source.files.push_back(SavedFile{savedFiles[i], size, true});
        sectors.push_back(DiscRec::sectorsForBytes(size));
    }
    // A disc for files 1 and 3; file 2 (between them in size) then needs a second one.
    ASSERT_LT(sectors[2], sectors[1]);
    // The second file must also fit on a disc of its own, or the burn could never finish.
    ASSERT_LT(sectors[1], sectors[0] + sectors[2] + 3);
    const std::uint64_t capacity = DiscRec::FileSystem::getEmptyImageSectors() + sectors[0] + sectors[2] + 3;
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.start(addRecorder(capacity)), Utils::resOK);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsCompletedOK);
    EXPECT_EQ(controller.getConsumedDVD(), 2u);

    const std::vector<std::vector<int>> onDisc = {{0, 2}, {1}};
    for (int d = 0; d < 2; ++d) {
        const std::string out = m_discs.file("x" + std::to_string(d));
        ASSERT_EQ(KvTest::runTool("xorriso", {"-osirrox", "on", "-indev", disc(d + 1), "-extract", "/", out}).exitCode, 0);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(out))
            files += entry.is_regular_file();
        EXPECT_EQ(files, onDisc[d].size());
        for (int i : onDisc[d]) {
            const std::string extracted = out + "/" + fs::path(savedFiles[i]).filename().string();
            EXPECT_EQ(sha256(extracted), sha256(savedFiles[i]));
            EXPECT_EQ(sha256(extracted), sha256(originals[i]));
        }
    }
}

TEST_F(BurnTest, UnusableDiscIsEjectedAndCDsAreCounted)
{
    saveFile("a.jpg", 5000);
    // 5000 bytes need 3 sectors, so 20 are plenty and size cannot be why the first disc is
    // refused. The CDR type decides which of the two disc counters goes up.
    const std::string recorder = addRecorder(DiscRec::FileSystem::getEmptyImageSectors() + 20, "CDR");
    // A disc that is not blank is ejected; the next one is used.
    KvTest::writeWholeFile(disc(1), std::string("not blank"));
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.start(recorder), Utils::resOK);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsCompletedOK);
    // Still the nine bytes of "not blank": the refused disc was not written to, and it is not
    // counted as consumed either.
    EXPECT_EQ(KvTest::readWholeFile(disc(1)).size(), 9u);
    EXPECT_TRUE(fs::exists(disc(2)));
    EXPECT_EQ(controller.getConsumedCD(), 1u);
    EXPECT_EQ(controller.getConsumedDVD(), 0u);
}

TEST_F(BurnTest, NothingFitsEjectsTellsTheSmallestAndLogsThePendingFiles)
{
    const std::uint64_t empty = DiscRec::FileSystem::getEmptyImageSectors();
    // Capacities: exactly the larger file's sectors, and less than the image layout plus
    // the smaller file.
    for (const std::uint64_t capacity : {std::uint64_t{30}, empty + 9}) {
        SCOPED_TRACE(capacity);
        m_source.files.clear();
        m_ui = RecordingUI();
        const std::string big = saveFile("big.bin", 30 * 2048);
        const std::string small = saveFile("small.bin", 9 * 2048 - 5);
        const std::string recorder = addRecorder(capacity);
        WarningCapture log;
        BurnController controller(&m_ui, m_source);
        EXPECT_EQ(controller.start(recorder), Utils::resOK);
        // Stops at the first report rather than at a final state, since a disc that is too small
        // does not end the burn.
        ASSERT_TRUE(KvTest::eventually([&] {
            controller.onTimer();
            return !m_ui.tooSmall.empty();
        }));
        // 9 * 2048 - 5 = 18427, the file's size in bytes and not rounded up to sectors. There is
        // exactly one report for the disc.
        EXPECT_EQ(m_ui.tooSmall, std::vector<std::uint64_t>{9 * 2048 - 5});
        EXPECT_EQ(controller.getState(), bsCheckingMedia);
        const std::vector<std::string> warnings = log.texts();
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Failing: 2 PendingFiles"), warnings.end());
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), "  PendingFile: " + big + " (61440)"), warnings.end());
        // The disc was ejected: the tray reads empty and the burn waits for another disc.
        controller.onTimer();
        EXPECT_EQ(controller.getState(), bsWaitingForMedia);
        controller.cancel();
        EXPECT_EQ(controller.getState(), bsFailed);
        EXPECT_EQ(controller.getErrorCode(), Utils::resCancelled);
        EXPECT_FALSE(fs::exists(disc(1)));
        expectCountsAddUp(controller);
        // The next round registers the same folder with another capacity, so the old recorder has
        // to go first.
        DiscRec::DriveService::instance().removePseudoRecorders();
    }
}

TEST_F(BurnTest, CancelWhileWaitingFailsAtOnce)
{
    saveFile("a.jpg", 100);
    std::string error;
    // A folder that does not exist: the tray stays empty.
    ASSERT_EQ(DiscRec::DriveService::instance().addPseudoRecorder("stdio:" + m_discs.file("none") + ",sectors=1000", error),
              Utils::resOK);
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.start("stdio:" + m_discs.file("none")), Utils::resOK);
    controller.onTimer();
    EXPECT_EQ(controller.getState(), bsWaitingForMedia);
    controller.cancel();
    EXPECT_EQ(controller.getState(), bsFailed);
    EXPECT_EQ(controller.getErrorCode(), Utils::resCancelled);
    EXPECT_EQ(controller.getPendingCount(), 1u);
    expectCountsAddUp(controller);
    // Final: further steps and cancels change nothing.
    controller.onTimer();
    controller.cancel();
    // Exactly two notifications: the timer step and the second cancel after the failure must not
    // announce anything again.
    EXPECT_EQ(m_ui.states, (std::vector<BurnState>{bsWaitingForMedia, bsFailed}));
}

TEST_F(BurnTest, CancelDuringTheWriteCompletesThatDiscThenFails)
{
    const std::uint64_t empty = DiscRec::FileSystem::getEmptyImageSectors();
    const std::string f1 = saveFile("large.bin", 8u << 20);
    saveFile("next.bin", 6u << 20);
    // 8 MiB is 4096 sectors and 6 MiB is 3072. 4200 holds the first file but not both, so one file
    // is still pending when the cancel comes.
    const std::string recorder = addRecorder(empty + 4200);
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.start(recorder), Utils::resOK);
    // The drive is handed to the writer only once every file is in the image.
    ASSERT_TRUE(KvTest::eventually([&] {
        controller.onTimer();
        // The final-state check ends the loop if the burn fails early, so the assertions below
        // report it instead of the wait running out.
        return DiscRec::DriveService::instance().isAnyWriteActive() || isFinal(controller.getState());
    }));
    controller.cancel();
    // Cancelling in mid-write only registers the wish. The running disc is completed and its file
    // counted, then the burn ends as cancelled before a second disc is touched.
    EXPECT_FALSE(isFinal(controller.getState()));
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsFailed);
    EXPECT_EQ(controller.getErrorCode(), Utils::resCancelled);
    EXPECT_EQ(controller.getCompletedCount(), 1u);
    EXPECT_EQ(controller.getPendingCount(), 1u);
    EXPECT_EQ(controller.getConsumedDVD(), 1u);
    expectCountsAddUp(controller);
    EXPECT_TRUE(fs::exists(disc(1)));
    EXPECT_FALSE(fs::exists(disc(2)));
    // The tool is optional here: without it the counts and states above are still checked, only
    // the comparison of contents is left out.
    if (KvTest::toolExists("xorriso")) {
        const std::string out = m_discs.file("out");
        ASSERT_EQ(KvTest::runTool("xorriso", {"-osirrox", "on", "-indev", disc(1), "-extract", "/", out}).exitCode, 0);
        EXPECT_EQ(KvTest::readWholeFile(out + "/large.bin"), KvTest::readWholeFile(f1));
    }
}

TEST_F(BurnTest, FailedDiscPutsItsFilesBack)
{
    const std::uint64_t empty = DiscRec::FileSystem::getEmptyImageSectors();
    saveFile("one.jpg", 40 * 2048);
    const std::string f2 = saveFile("two.jpg", 60 * 2048);
    saveFile("three.jpg", 20 * 2048);
    const std::string recorder = addRecorder(empty + 75);
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.start(recorder), Utils::resOK);
    // After the first disc the second disc's file goes missing.
    ASSERT_TRUE(KvTest::eventually([&] {
        controller.onTimer();
        // The first disc takes the 40 and 20 sector files, so a count of 2 marks its end with the
        // 60 sector file still to come. The file is removed between two timer steps, before the
        // controller can move on.
        return controller.getCompletedCount() == 2 || isFinal(controller.getState());
    }));
    fs::remove(f2);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsFailed);
    EXPECT_EQ(controller.getErrorCode(), Utils::resUnhandledOSError);
    EXPECT_EQ(controller.getCompletedCount(), 2u);
    ASSERT_EQ(controller.getPendingFiles().size(), 1u);
    EXPECT_EQ(controller.getPendingFiles().front().path, f2);
    EXPECT_EQ(controller.getPendingSize(), 60u * 2048);
    expectCountsAddUp(controller);
    // Only the good disc counts as consumed; the failed attempt leaves no second disc file.
    EXPECT_EQ(controller.getConsumedDVD(), 1u);
    EXPECT_FALSE(fs::exists(disc(2)));
    EXPECT_FALSE(DiscRec::DriveService::instance().isAnyWriteActive());
}

// A saved file cut short before its disc is built: it used to go onto the disc at its new
// size and the burn said CompletedOK with every file burned. The file that is whole is on
// the disc; the cut one fails the burn and stays pending.
// A file cut after its save is not burned short: the burn fails for it alone, the other
// file lands on the disc.
void BurnTest::burnWithAFileCut(bool beforeTheWindowOpens)
{
    const std::string whole = saveFile("whole.jpg", 30 * 2048 + 5);
    const std::string cut = saveFile("cut.mov", 50 * 2048 + 9);
    // The files need 31 and 51 sectors by their saved sizes, 82 together, so 200 puts both in one
    // batch. The cut file thus fails beside a good one on the same disc.
    const std::string recorder = addRecorder(DiscRec::FileSystem::getEmptyImageSectors() + 200);
    // Cuts the file as the disc's image is about to be built (the thread starts after).
    class CuttingUI : public RecordingUI {
    public:
        CuttingUI(std::string path, bool armed) : m_path(std::move(path)), m_armed(armed) {}
        void stateChanged(BurnState state) override
        {
            // Cutting before the call is passed on means the file is short by the time the
            // controller continues. The list still says 102409 bytes while 2048 are left.
            if (m_armed && state == bsBuildingImage)
                fs::resize_file(m_path, 2048);
            RecordingUI::stateChanged(state);
        }

    private:
        std::string m_path;
        bool m_armed;
    } ui(cut, !beforeTheWindowOpens);
    if (beforeTheWindowOpens)
        fs::resize_file(cut, 2048);
    WarningCapture warnings;
    BurnController controller(&ui, m_source);
    EXPECT_EQ(controller.start(recorder), Utils::resOK);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsFailed);
    EXPECT_EQ(controller.getErrorCode(), Utils::resIncompleteIO);
    EXPECT_EQ(controller.getCompletedCount(), 1u);
    ASSERT_EQ(controller.getPendingFiles().size(), 1u);
    EXPECT_EQ(controller.getPendingFiles().front().path, cut);
    expectCountsAddUp(controller);
    EXPECT_EQ(controller.getConsumedDVD(), 1u);
    const std::vector<std::string> logged = warnings.texts();
    // The warning has to name the file, since the error code alone does not tell which one was
    // left out.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const std::string& text) { return text.find(cut) != std::string::npos; }));
    const KvTest::ToolResult listing = KvTest::runTool("isoinfo", {"-f", "-R", "-i", disc(1)});
    // The listing is checked only when isoinfo ran and could read the disc, so the test also works
    // without the tool.
    if (listing.started && listing.exitCode == 0) {
        EXPECT_NE(listing.out.find("/whole.jpg"), std::string::npos) << listing.out;
        EXPECT_EQ(listing.out.find("cut.mov"), std::string::npos) << listing.out;
    }
    EXPECT_EQ(fs::file_size(whole), 30u * 2048 + 5);
    EXPECT_FALSE(DiscRec::DriveService::instance().isAnyWriteActive());
}

TEST_F(BurnTest, AFileCutShortSinceTheSaveFailsTheBurn)
{
    burnWithAFileCut(false);
}

TEST_F(BurnTest, AFileCutBeforeTheBurnWindowOpensFailsTheBurn)
{
    burnWithAFileCut(true);
}

TEST_F(BurnTest, FailedSavesAreNotBurnedAndStartIsChecked)
{
    {
        saveFile("failed.jpg", 100, false);
        BurnController controller(&m_ui, m_source);
        EXPECT_EQ(controller.getTotalCount(), 0u);
        // The recorder is valid, so the refusal comes from having nothing to burn: a save that
        // failed is not even counted in the total. The recorder stays registered and is used again
        // further down.
        EXPECT_EQ(controller.start(addRecorder(1000)), Utils::resInvalidRequestType);
        EXPECT_EQ(controller.getState(), bsIdle);
    }
    saveFile("saved.jpg", 3000);
    BurnController controller(&m_ui, m_source);
    EXPECT_EQ(controller.getTotalCount(), 1u);
    EXPECT_EQ(controller.getTotalSize(), 3000u);
    // A refused start leaves the controller idle, so the same object can be started again with a
    // proper address. Once it is running, another start is refused as active.
    EXPECT_EQ(controller.start("stdio:/no/such/recorder"), Utils::resNotFound);
    EXPECT_EQ(controller.getState(), bsIdle);
    EXPECT_EQ(controller.start("stdio:" + m_discs.path()), Utils::resOK);
    EXPECT_EQ(controller.start("stdio:" + m_discs.path()), Utils::resActive);
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller.getState(), bsCompletedOK);
    const KvTest::ToolResult listing = KvTest::runTool("isoinfo", {"-f", "-R", "-i", disc(1)});
    if (listing.started && listing.exitCode == 0) {
        EXPECT_NE(listing.out.find("/saved.jpg"), std::string::npos);
        EXPECT_EQ(listing.out.find("failed.jpg"), std::string::npos);
    }
}

TEST(BurnThreadQueue, ProgressQueueKeepsTheLatestReportsOnly)
{
    std::deque<BurnFile> batch;
    BurnThread thread(batch, "stdio:/nowhere");
    // 44 reports more than the queue holds. Numbered from 0, reports 0 to 43 must be dropped as
    // the oldest, leaving 44 up to sent - 1 in their order.
    const int sent = static_cast<int>(BurnThread::kMaxQueuedProgress) + 44;
    for (int i = 0; i < sent; ++i) {
        DiscRec::WriteProgress progress;
        progress.lastWrittenLba = i;
        // The thread is never started; the test plays both sides, the writer that reports and the
        // controller that pops until the queue is empty.
        thread.onProgress(progress);
    }
    DiscRec::WriteProgress progress;
    std::vector<std::int32_t> received;
    while (thread.popProgress(progress))
        received.push_back(progress.lastWrittenLba);
    ASSERT_EQ(received.size(), BurnThread::kMaxQueuedProgress);
    EXPECT_EQ(received.front(), 44);
    EXPECT_EQ(received.back(), sent - 1);
    EXPECT_FALSE(thread.isCancelRequested());
    thread.requestCancel();
    EXPECT_TRUE(thread.isCancelRequested());
}

} // namespace
