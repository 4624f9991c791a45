// The scan thread as the engine's threads meet it: callbacks from the scan loop and the
// writer thread at once, pauses for full or refused scratch space, stops during a pause.

#include "scratch/src/ScratchFileWriter.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "scratch/src/ScratchFileSource.h"
#include "core/src/File.h"
#include "engine/src/Kelvane.h"
#include "engine/src/RecoverableFile.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using KVApp::ScanThread;
using KVApp::ScanThreadEvent;

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::unique_ptr<KV::RecoverableFile> contentFind(std::uint64_t size)
{
    return std::make_unique<KV::RecoverableFile>(std::make_unique<KV::RecoverableFileInfo>(FileInf::ftPNG, size));
}

// Scratch files in a temporary folder, after a scripted list of refusals.
class ScriptedScratch : public KVApp::ScratchFileSource {
public:
    // The folder is held for the run before the scan, as a driver holds it.
    explicit ScriptedScratch(const std::string& folder) : m_real(folder) { m_real.holdAndClean(); }
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++calls;
        if (!refusals.empty()) {
            result = refusals.front();
            refusals.pop_front();
            return nullptr;
        }
        return m_real.createScratchFile(size, result);
    }
    int callCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return calls;
    }
    std::deque<Utils::Result> refusals;

private:
    std::mutex m_lock;
    int calls = 0;
    KVApp::FolderScratchSource m_real;
};

struct Rig {
    Rig() : engine(KV::Kelvane::create()), scratch(folder / "scratch"), thread(*engine, "no such device", scratch) {}
    std::vector<std::unique_ptr<ScanThreadEvent>> drain()
    {
        std::vector<std::unique_ptr<ScanThreadEvent>> events;
        while (auto event = thread.popEvent())
            events.push_back(std::move(event));
        return events;
    }
    KvTest::TempFolder folder{"kv-scanthread"};
    std::unique_ptr<KV::Kelvane> engine;
    ScriptedScratch scratch;
    ScanThread thread;
};

// A scratch file that runs out of room once, halfway through a piece.
class FillingFile : public Files::File {
public:
    using Files::File::File;
    std::uint32_t write(const void* buffer, std::uint32_t count) override
    {
        if (!m_filled) {
            m_filled = true;
            const std::uint32_t written = Files::File::write(buffer, count / 2);
            m_fakeError = ENOSPC;
            return written;
        }
        m_fakeError = 0;
        return Files::File::write(buffer, count);
    }
    int getLastError() const override { return m_fakeError ? m_fakeError : Files::File::getLastError(); }

private:
    bool m_filled = false;
    int m_fakeError = 0;
};

TEST(ScanThread, StopDuringAPauseAnswersFalseKeepsTheFinishedFileAndStillQueuesTheCancel)
{
    Rig rig;
    auto finishedFind = contentFind(100);
    auto failedFind = contentFind(50);
    KV::FileWriter* finished = nullptr;
    KV::FileWriter* failed = nullptr;
    ASSERT_TRUE(rig.thread.onFileRecoverable(finishedFind.get(), finished));
    ASSERT_TRUE(rig.thread.onFileRecoverable(failedFind.get(), failed));
    const std::vector<std::uint8_t> bytes(100, 0x5A);
    ASSERT_TRUE(finished->write(bytes.data(), 100));
    const std::string finishedPath = static_cast<KVApp::ScratchFileWriter*>(finished)->getPath();
    const std::string failedPath = static_cast<KVApp::ScratchFileWriter*>(failed)->getPath();
    ASSERT_EQ(rig.drain().size(), 2u);

    rig.thread.pause();
    auto pendingFind = contentFind(10);
    KV::FileWriter* pending = reinterpret_cast<KV::FileWriter*>(1);
    std::atomic<int> answered{0};
    bool recoverableAnswer = true;
    // The scan loop and the writer thread both call in while the scan is paused.
    std::thread loop([&] {
        recoverableAnswer = rig.thread.onFileRecoverable(pendingFind.get(), pending);
        ++answered;
    });
    std::thread writer([&] {
        finished->finish();
        rig.thread.onFileRecoveryCompleted(finishedFind.get(), finished);
        rig.thread.onFileRecoveryCanceled(failedFind.get(), failed);
        ++answered;
    });
    EXPECT_FALSE(KvTest::eventually([&] { return answered.load() > 0; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(rig.thread.popEvent(), nullptr) << "a paused scan pushes nothing";
    EXPECT_TRUE(rig.thread.isPaused());

    rig.thread.stop();
    loop.join();
    writer.join();
    EXPECT_FALSE(rig.thread.isPaused()) << "a stop ends the pause";
    EXPECT_FALSE(recoverableAnswer);
    EXPECT_EQ(pending, nullptr);
    EXPECT_EQ(rig.scratch.callCount(), 2) << "no scratch file is made once stopped";

    auto events = rig.drain();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0]->kind, ScanThreadEvent::ekFileRecoveryCompleted);
    auto& completed = static_cast<KVApp::ScanThreadEventFileRecoveryCompleted&>(*events[0]);
    EXPECT_EQ(completed.scratchPath, finishedPath);
    ASSERT_TRUE(completed.scratchFile);
    EXPECT_TRUE(exists(finishedPath)) << "the finished file is kept";
    EXPECT_FALSE(completed.scratchFile->isOpen()) << "a finished file holds no descriptor";
    struct stat finishedInfo {};
    ASSERT_EQ(::stat(finishedPath.c_str(), &finishedInfo), 0);
    EXPECT_EQ(finishedInfo.st_size, 100);
    ASSERT_EQ(events[1]->kind, ScanThreadEvent::ekFileRecoveryCanceled);
    EXPECT_EQ(static_cast<KVApp::ScanThreadEventFileRecoveryCanceled&>(*events[1]).scratchPath, failedPath);
    EXPECT_FALSE(exists(failedPath)) << "a cancelled file leaves no scratch file";

    events.clear();
    EXPECT_FALSE(exists(finishedPath)) << "a completed event nobody took deletes its scratch file";
}

TEST(ScanThread, AFileCutShortByItsDataIsKeptAsNotVerifiedAndAFailedOneIsDropped)
{
    // Two deleted files whose entries claim 1,000 bytes where their clusters hold 300: the
    // engine writes each as far as its data goes and hands it back as not complete. One
    // writer finished (its bytes are kept, as a file in doubt), the other failed.
    Rig rig;
    const auto cutFind = [] {
        auto info = std::make_unique<KV::RecoverableFileInfo>("FAT16", 1000, "LIAR.TXT", "DCIM/", true);
        info->setRecoverableSize(300);
        // As the engine says of such a file.
        info->setVerdict(FileInf::FindVerdict::contradicted(300, "its data end before the size its entry gives"));
        return std::make_unique<KV::RecoverableFile>(std::move(info));
    };
    auto kept = cutFind();
    auto failed = cutFind();
    KV::FileWriter* keptWriter = nullptr;
    KV::FileWriter* failedWriter = nullptr;
    ASSERT_TRUE(rig.thread.onFileRecoverable(kept.get(), keptWriter));
    ASSERT_TRUE(rig.thread.onFileRecoverable(failed.get(), failedWriter));
    const std::vector<std::uint8_t> bytes(300, 0x41);
    ASSERT_TRUE(keptWriter->write(bytes.data(), 300));
    keptWriter->finish();
    ASSERT_TRUE(failedWriter->write(bytes.data(), 100));
    failedWriter->discard();
    const std::string keptPath = static_cast<KVApp::ScratchFileWriter*>(keptWriter)->getPath();
    rig.thread.onFileRecoveryCanceled(kept.get(), keptWriter);
    rig.thread.onFileRecoveryCanceled(failed.get(), failedWriter);

    auto events = rig.drain();
    ASSERT_EQ(events.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(events[i]->kind, ScanThreadEvent::ekFileRecoverableFileSystem);
        const auto& found = static_cast<KVApp::ScanThreadEventFileRecoverableFileSystem&>(*events[i]);
        EXPECT_EQ(found.size, 300u) << "listed at what its data holds, not at what its entry claims";
        EXPECT_TRUE(found.verdict.isInDoubt());
    }
    ASSERT_EQ(events[2]->kind, ScanThreadEvent::ekFileRecoveryCompleted);
    const auto& completed = static_cast<KVApp::ScanThreadEventFileRecoveryCompleted&>(*events[2]);
    EXPECT_EQ(completed.scratchPath, keptPath);
    EXPECT_TRUE(completed.verdict.isInDoubt()) << "its bytes are not whole";
    struct stat keptInfo {};
    ASSERT_EQ(::stat(keptPath.c_str(), &keptInfo), 0);
    EXPECT_EQ(keptInfo.st_size, 300);
    EXPECT_EQ(events[3]->kind, ScanThreadEvent::ekFileRecoveryCanceled);
}

// A scan out of scratch space is ended only once the files it handed to the writer are
// written: the count of files being written follows each writer until it finishes or is
// dropped, whichever way it ends.
TEST(ScanThread, FilesBeingWrittenAreCountedUntilTheirWriterFinishesOrIsDropped)
{
    Rig rig;
    auto finishedFind = contentFind(100);
    auto droppedFind = contentFind(100);
    auto discardedFind = contentFind(100);
    KV::FileWriter* finished = nullptr;
    KV::FileWriter* dropped = nullptr;
    KV::FileWriter* discarded = nullptr;
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 0u);
    ASSERT_TRUE(rig.thread.onFileRecoverable(finishedFind.get(), finished));
    ASSERT_TRUE(rig.thread.onFileRecoverable(droppedFind.get(), dropped));
    ASSERT_TRUE(rig.thread.onFileRecoverable(discardedFind.get(), discarded));
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 3u);

    const std::vector<std::uint8_t> bytes(100, 0x5A);
    ASSERT_TRUE(finished->write(bytes.data(), 100));
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 3u) << "written, not yet finished";
    finished->finish();
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 2u) << "finished on the writer thread";
    rig.thread.onFileRecoveryCompleted(finishedFind.get(), finished);
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 2u) << "counted once";

    // A writer the engine drops unwritten (a stop) and one it discards halfway.
    rig.thread.onFileRecoveryCanceled(droppedFind.get(), dropped);
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 1u);
    ASSERT_TRUE(discarded->write(bytes.data(), 50));
    discarded->discard();
    rig.thread.onFileRecoveryCanceled(discardedFind.get(), discarded);
    EXPECT_EQ(rig.thread.getFilesBeingWritten(), 0u);
}

TEST(ScanThread, FindsQueueFarAheadOfTheWindowWithoutWaitingAndComeOutInOrder)
{
    // The GUI thread takes none of them meanwhile: a scan must not wait for the window.
    Rig rig;
    constexpr int kFinds = 300;
    std::vector<std::unique_ptr<KV::RecoverableFile>> finds;
    for (int i = 0; i < kFinds; ++i)
        finds.push_back(contentFind(512 + static_cast<std::uint64_t>(i)));
    std::vector<std::string> paths(kFinds);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (int i = 0; i < kFinds; ++i) {
            KV::FileWriter* writer = nullptr;
            if (!rig.thread.onFileRecoverable(finds[i].get(), writer) || !writer)
                break;
            paths[i] = static_cast<KVApp::ScratchFileWriter*>(writer)->getPath();
            // The cancel deletes the scratch file: no file stays open meanwhile.
            rig.thread.onFileRecoveryCanceled(finds[i].get(), writer);
        }
        done = true;
    });
    const bool ranAhead = KvTest::eventually([&] { return done.load(); }, std::chrono::seconds(20));
    // Should the scan wait after all, the queue is emptied here so that it can end.
    std::vector<std::unique_ptr<ScanThreadEvent>> events;
    while (!done.load())
        for (auto& event : rig.drain())
            events.push_back(std::move(event));
    loop.join();
    for (auto& event : rig.drain())
        events.push_back(std::move(event));
    EXPECT_TRUE(ranAhead) << "the scan waited for the GUI thread";
    ASSERT_EQ(events.size(), 2u * kFinds);
    for (int i = 0; i < kFinds; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(events[2 * i]->kind, ScanThreadEvent::ekFileRecoverableContent);
        const auto& found = static_cast<KVApp::ScanThreadEventFileRecoverable&>(*events[2 * i]);
        EXPECT_EQ(found.size, 512u + static_cast<std::uint64_t>(i));
        EXPECT_EQ(found.scratchPath, paths[i]);
        ASSERT_EQ(events[2 * i + 1]->kind, ScanThreadEvent::ekFileRecoveryCanceled);
        EXPECT_EQ(static_cast<KVApp::ScanThreadEventFileRecoveryCanceled&>(*events[2 * i + 1]).scratchPath, paths[i]);
    }
}

TEST(ScanThread, RefusedScratchFilesPauseByReasonAndTheFileIsTriedAgainAfterResume)
{
    const struct {
        Utils::Result refusal;
        bool outOfSpace;
    } cases[] = {
        {Utils::resOutOfSpace, true},
        {Utils::resAccessDenied, false},
        {Utils::resIOError, false},
        {Utils::resOK, false}, // no work folder enabled at all
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(Utils::resultName(test.refusal));
        Rig rig;
        rig.scratch.refusals = {test.refusal};
        auto find = contentFind(4096);
        KV::FileWriter* writer = nullptr;
        bool answer = false;
        std::thread loop([&] { answer = rig.thread.onFileRecoverable(find.get(), writer); });
        ASSERT_TRUE(KvTest::eventually([&] { return rig.thread.isPaused(); }));
        EXPECT_EQ(rig.thread.isPausedOutOfSpace(), test.outOfSpace);
        EXPECT_EQ(rig.thread.isPausedAccess(), !test.outOfSpace);
        EXPECT_EQ(rig.thread.popEvent(), nullptr) << "nothing is queued for a file without scratch file";
        EXPECT_EQ(rig.scratch.callCount(), 1) << "no retry while paused";

        rig.thread.resume();
        loop.join();
        EXPECT_TRUE(answer);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(rig.scratch.callCount(), 2);
        auto events = rig.drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]->kind, ScanThreadEvent::ekFileRecoverableContent);
        EXPECT_EQ(static_cast<KVApp::ScanThreadEventFileRecoverable&>(*events[0]).size, 4096u);
        rig.thread.onFileRecoveryCanceled(find.get(), writer);
    }
}

TEST(ScanThread, AFullDiskWhileWritingPausesAndThePieceIsWrittenWholeAfterResume)
{
    Rig rig;
    const std::string path = rig.folder / "scratch-file";
    auto file = std::make_unique<FillingFile>(path);
    ASSERT_TRUE(file->createNew());
    KVApp::ScratchFileWriter writer(std::move(file), &rig.thread);
    std::vector<std::uint8_t> bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);

    bool answer = false;
    std::thread writerThread([&] { answer = writer.write(bytes.data(), static_cast<std::uint32_t>(bytes.size())); });
    ASSERT_TRUE(KvTest::eventually([&] { return rig.thread.isPausedOutOfSpace(); }));
    EXPECT_TRUE(rig.thread.isPaused());
    rig.thread.resume();
    writerThread.join();
    EXPECT_TRUE(answer);
    std::unique_ptr<Files::File> taken = writer.takeFile();
    taken->close();
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, bytes) << "nothing lost and nothing doubled";
}

TEST(ScanThread, AFullDiskWhileWritingAndThenAStopRefusesThePiece)
{
    Rig rig;
    auto file = std::make_unique<FillingFile>(rig.folder / "scratch-file");
    ASSERT_TRUE(file->createNew());
    KVApp::ScratchFileWriter writer(std::move(file), &rig.thread);
    const std::vector<std::uint8_t> bytes(1000, 1);
    bool answer = true;
    std::thread writerThread([&] { answer = writer.write(bytes.data(), 1000); });
    ASSERT_TRUE(KvTest::eventually([&] { return rig.thread.isPausedOutOfSpace(); }));
    rig.thread.stop();
    writerThread.join();
    EXPECT_FALSE(answer);
}

std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A scan finds files far faster than the writer thread writes them, and a found file waits
// for its save: neither may hold a descriptor, or a card of a few thousand files runs out.
TEST(ScanThread, FoundFilesHoldNoDescriptorWhileTheyWaitOrOnceWritten)
{
    Rig rig;
    constexpr int kFiles = 20;
    std::vector<std::unique_ptr<KV::RecoverableFile>> finds;
    std::vector<KV::FileWriter*> writers;
    std::vector<std::unique_ptr<ScanThreadEvent>> events;
    // The run's own descriptors, its folder's lock and its record of finds, are open from
    // its first scratch file on: only the files' own are counted.
    Utils::Result first = Utils::resInternalError;
    ASSERT_TRUE(rig.scratch.createScratchFile(1, first)) << first;
    const std::size_t before = openDescriptorCount();
    for (int i = 0; i < kFiles; ++i) {
        finds.push_back(contentFind(1000));
        KV::FileWriter* writer = nullptr;
        ASSERT_TRUE(rig.thread.onFileRecoverable(finds.back().get(), writer));
        writers.push_back(writer);
    }
    EXPECT_EQ(openDescriptorCount(), before) << "files waiting for the writer thread hold no descriptor";
    for (auto& event : rig.drain())
        events.push_back(std::move(event));

    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        const std::vector<std::uint8_t> bytes(1000, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(writers[i]->write(bytes.data(), 600));
        ASSERT_TRUE(writers[i]->write(bytes.data() + 600, 400)) << "the open file goes on where it was";
        writers[i]->finish();
        paths.push_back(static_cast<KVApp::ScratchFileWriter*>(writers[i])->getPath());
        rig.thread.onFileRecoveryCompleted(finds[i].get(), writers[i]);
    }
    for (auto& event : rig.drain())
        events.push_back(std::move(event));
    ASSERT_EQ(events.size(), 2u * kFiles);
    EXPECT_EQ(openDescriptorCount(), before) << "finished files hold no descriptor until they are shown or saved";
    for (int i = 0; i < kFiles; ++i) {
        std::ifstream in(paths[i], std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, std::string(1000, static_cast<char>(i))) << paths[i];
    }
    events.clear();
    for (const std::string& path : paths)
        EXPECT_FALSE(exists(path)) << "completed events nobody took still delete their files";
}

TEST(ScanThread, AnUnknownDeviceEndsAtOnceWithNotFoundAndNoEvents)
{
    Rig rig;
    ASSERT_TRUE(rig.thread.start());
    rig.thread.wait();
    EXPECT_EQ(rig.thread.getResult(), Utils::resNotFound);
    EXPECT_EQ(rig.thread.popEvent(), nullptr);
}

TEST(ScanThread, ProgressFiguresFromTheReadAheadThread)
{
    Rig rig;
    std::thread cache([&] {
        EXPECT_TRUE(rig.thread.onProgress(5, 0, 10, 20));
        EXPECT_TRUE(rig.thread.onPosition(100, 8));
        EXPECT_TRUE(rig.thread.onDefectiveBlocks(0, 0xFFFFFFF0u));
        EXPECT_TRUE(rig.thread.onDefectiveBlocks(0, 0x100u));
    });
    cache.join();
    EXPECT_EQ(rig.thread.getProgress(), 0.0f) << "a total of 0 is progress 0";
    EXPECT_EQ(rig.thread.getCurrentRate(), 10u);
    EXPECT_EQ(rig.thread.getAverageRate(), 20u);
    EXPECT_EQ(rig.thread.getPosition(), 108u);
    EXPECT_EQ(rig.thread.getDefectiveBlocks(), 0xFFFFFFFFu) << "the count saturates";
    EXPECT_TRUE(rig.thread.onProgress(1, 4, 0, 0));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.25f);
    rig.thread.stop();
    EXPECT_FALSE(rig.thread.onProgress(2, 4, 0, 0));
}

// What is checked counts as well as what is read, by bytes: a card of 100 bytes read whole
// whose finds of 400 bytes are still being checked is not done; the figure never goes back
// when a find adds bytes to check; once the read is over, the thread says so.
TEST(ScanThread, ProgressCountsTheChecksOfWhatWasFoundBesideWhatWasRead)
{
    Rig rig;
    // A film of 300 bytes found at the start.
    EXPECT_TRUE(rig.thread.onChecks({1, 300, 0, 100, false}));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.0f);
    EXPECT_TRUE(rig.thread.onProgress(100, 100, 0, 0));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.25f) << "read whole, nothing checked";
    EXPECT_FALSE(rig.thread.isReadDone());
    EXPECT_TRUE(rig.thread.onChecks({2, 300, 100, 100, true}));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.4f);
    EXPECT_TRUE(rig.thread.isReadDone());
    EXPECT_EQ(rig.thread.getFilesBeingChecked(), 2u);
    // Another 500 bytes to check: the figure holds.
    EXPECT_TRUE(rig.thread.onChecks({3, 800, 100, 100, true}));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.4f);
    EXPECT_TRUE(rig.thread.onChecks({1, 100, 800, 100, true}));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 0.9f);
    EXPECT_TRUE(rig.thread.onChecks({0, 0, 900, 100, true}));
    EXPECT_FLOAT_EQ(rig.thread.getProgress(), 1.0f);
    EXPECT_EQ(rig.thread.getFilesBeingChecked(), 0u);
}

TEST(ScanThread, ScratchFilesAreNewPrivateAndReserved)
{
    KvTest::TempFolder folder("kv-scratch");
    KVApp::FolderScratchSource source(folder / "s");
    Utils::Result result = Utils::resInternalError;
    auto file = source.createScratchFile(123456, result);
    ASSERT_TRUE(file);
    EXPECT_EQ(result, Utils::resOK);
    struct stat info {};
    ASSERT_EQ(::stat(file->getPathUtf8().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 123456);
    EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, 123456u) << "the room is reserved";
    struct stat dir {};
    ASSERT_EQ(::stat((folder / "s").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

} // namespace

namespace {

// Two runs share a scratch folder; the one that ends first removes the folder, then empty,
// though the other still holds it. The other's next scratch file is made in a folder it
// holds again, so a run that starts now sees it as live, not as a leftover.
TEST(FolderScratchSource, ARunsFilesStayLiveAfterItsFolderWasRemovedAndMadeAgain)
{
    KvTest::TempFolder root("kv-scratch");
    const std::string folder = root / ".kvc.scratch";
    KVApp::FolderScratchSource live(folder);
    ASSERT_TRUE(live.holdAndClean()) << live.getRefusal();
    {
        KVApp::FolderScratchSource ended(folder);
        ASSERT_TRUE(ended.holdAndClean()) << ended.getRefusal();
        // A run that ends leaves the empty folder to the run that still holds it.
        EXPECT_FALSE(ended.removeFolderIfUnused());
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // Removed all the same (by a program that does not look at the lock).
        ASSERT_EQ(::rmdir(folder.c_str()), 0) << std::strerror(errno);
    }
    Utils::Result result = Utils::resInternalError;
    std::unique_ptr<Files::File> file = live.createScratchFile(4096, result);
    ASSERT_TRUE(file) << result;
    const std::string path = file->getPathUtf8();
    // A find written whole waits closed for the save.
    file->close();

    KVApp::FolderScratchSource next(folder);
    EXPECT_TRUE(next.holdAndClean()) << next.getRefusal();
    EXPECT_TRUE(exists(path)) << "a live run's scratch file was taken for a leftover";

    // Alone, a run that ends removes the empty folder.
    KvTest::TempFolder otherRoot("kv-scratch-alone");
    KVApp::FolderScratchSource alone(otherRoot / ".kvc.scratch");
    ASSERT_TRUE(alone.holdAndClean()) << alone.getRefusal();
    EXPECT_TRUE(alone.removeFolderIfUnused());
    EXPECT_FALSE(exists(otherRoot / ".kvc.scratch"));
}

// The copy's attempt to open a scratch file again fails (its name gone for a moment), the
// write's finds it: the find's bytes go in, and a find let go after that is none of those
// whose scratch files could not be opened for their bytes, which the run says got none.
TEST(ScratchFileWriter, AFileTheWriteOpenedIsNotAmongThoseThatCouldNotBeOpened)
{
    KvTest::TempFolder root("kv-writer");
    const std::string source = root / "source";
    std::ofstream(source, std::ios::binary) << std::string(100, 's');
    KVApp::FolderScratchSource scratch(root / ".kvc.scratch");
    ASSERT_TRUE(scratch.holdAndClean()) << scratch.getRefusal();
    Utils::Result result = Utils::resInternalError;
    std::unique_ptr<Files::File> file = scratch.createScratchFile(100, result);
    ASSERT_TRUE(file) << result;
    const std::string path = file->getPathUtf8();
    KVApp::ScratchFileWriter writer(std::move(file), nullptr, &scratch);
    ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
    const int descriptor = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(writer.copyFromFile(descriptor, 0, 100), 0u);
    ::close(descriptor);
    ASSERT_EQ(::rename((path + ".away").c_str(), path.c_str()), 0);
    const std::vector<std::uint8_t> bytes(100, 7);
    ASSERT_TRUE(writer.write(bytes.data(), 100));
    writer.discard();
    EXPECT_EQ(scratch.getUnwritten().finds, 0u);
    EXPECT_FALSE(exists(path)) << "the scratch file of a find let go before it was whole stayed";
}

} // namespace
