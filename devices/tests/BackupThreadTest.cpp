// The device-to-image copy on devices in memory: whole copies and their progress steps,
// unreadable blocks (permanent and transient) through the three passes and the map, stops
// and resumes, a file-size limit, and the destinations that are refused.

#include "FaultyDevice.h"
#include "SysfsFixture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"
#include "devices/src/BackupThread.h"
#include "devices/src/ImageCopyMap.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/HostSystemProbe.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

using namespace Devices;

namespace {

// The generator has a fixed seed, so two media made with the same size and seed hold the same
// bytes. A test that needs two different media of one size must pass another seed, as the map test
// does with 99.
std::vector<std::uint8_t> patterned(std::uint64_t bytes, std::uint32_t seed = 7)
{
    std::vector<std::uint8_t> data(bytes);
    std::mt19937 random(seed);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(random());
    return data;
}

// A file that cannot be opened reads as an empty vector, with no error. A test that expects an
// empty image must therefore check separately that the file exists.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empty when equal, else where the bytes first differ.
std::string differenceOf(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& wanted)
{
    if (got == wanted)
        return {};
    // The four-iterator form stops at the end of the shorter vector, so a truncated copy is
    // reported at its length. If got has 512 bytes, all equal to the start of 1,024 wanted ones,
    // at is 512, which is block 1.
    const auto mismatch = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    const auto at = static_cast<std::size_t>(mismatch.first - got.begin());
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) +
           ", first difference at byte " + std::to_string(at) + " (block " + std::to_string(at / 512) + ")";
}

bool exists(const std::string& path)
{
    // lstat does not follow symbolic links, so a link counts as existing even when its target is
    // missing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The medium is shared with the device built on it. A test keeps its own pointer to set faults
// before the copy and to look at the recorded reads afterwards.
std::shared_ptr<KvTest::FaultyMedium> medium(std::uint64_t blocks, std::uint32_t blockSize = 512)
{
    auto m = std::make_shared<KvTest::FaultyMedium>();
    m->blockSize = blockSize;
    m->bytes = patterned(blocks * blockSize);
    return m;
}

// The result is taken after wait(), because getResult() answers resBusy while the thread still
// runs.
Utils::Result copyAndWait(BackupThread& copy)
{
    EXPECT_TRUE(copy.start());
    copy.wait();
    EXPECT_TRUE(copy.isFinished());
    return copy.getResult();
}

// How the image at path reads as a device of 512-byte blocks, with the map beside it: the
// result of its opening, then of a read of each block asked about.
std::vector<Utils::Result> readsOfImage(const std::string& path, const std::vector<std::uint64_t>& blocks)
{
    // The fixture is declared before the manager built from its context, and the reader after
    // both, so they are destroyed in reverse: reader, manager, fixture.
    KvTest::SysfsFixture fixture;
    Linux::DeviceManagerImpl manager(fixture.context(std::make_shared<Linux::HostSystemProbe>()));
    // The result of the opening is the first element. A refused image therefore gives a list of
    // one, which a test can tell from an image that opened and then failed a block.
    std::vector<Utils::Result> results = {manager.addVirtualDevice(path.c_str(), 0, 0, 512)};
    if (results.front() != Utils::resOK)
        return results;
    Utils::BlockReader* opened = nullptr;
    // A reader that will not open replaces the whole list with resNotReady, so it cannot be
    // mistaken for an opened image that had no blocks to read.
    if (manager.getVirtualDevice(0)->openReader(opened) != Utils::resOK)
        return {Utils::resNotReady};
    // openReader hands out a raw pointer that the caller owns; the unique_ptr deletes it on
    // return.
    std::unique_ptr<Utils::BlockReader> reader(opened);
    std::vector<std::uint8_t> block(512);
    // The same buffer takes every block, since the results matter here and not the data.
    for (const std::uint64_t k : blocks)
        results.push_back(reader->readBlocks(k, 1, block.data()));
    return results;
}

// Records every percentage the copy stores.
class RecordingBackupThread : public BackupThread {
public:
    using BackupThread::BackupThread;
    // The copy's thread calls the overridden setProgress, which writes to stored. It must have
    // ended before this part of the object is destroyed, so the destructor stops the thread and
    // waits for it.
    ~RecordingBackupThread() override
    {
        requestStop();
        wait();
    }
    void setProgress(std::uint32_t percentage) override
    {
        // This runs on the copy's thread without a lock. That works because the tests look at
        // stored after copyAndWait has returned.
        stored.push_back(percentage);
        BackupThread::setProgress(percentage);
    }
    std::vector<std::uint32_t> stored; // read after the thread ended
};

// The members are initialised in the order of declaration, and both paths are built from folder,
// so folder has to stay first. The struct names the two files but does not create them.
struct Fixture {
    KvTest::TempFolder folder{"backup"};
    std::string source = folder / "source.bin";
    std::string dest = folder / "copy.img";
};

TEST(BackupThreadTest, CopiesEveryBlockAndStoresEachNewPercentageOnce)
{
    Fixture f;
    // 2,049 is two full chunks and one block. Percentages are rounded down: 1,024 of 2,049 blocks
    // is 49.97, stored as 49, then 2,048 is 99.95, stored as 99, and the last block makes 100.
    auto m = medium(2049);
    KvTest::FaultyDevice device(m, f.source);
    RecordingBackupThread copy(device, f.dest);
    EXPECT_EQ(copy.getBlockCount(), 2049u);
    EXPECT_EQ(copy.getBlockSize(), 512u);
    EXPECT_EQ(copyAndWait(copy), Utils::resOK);
    // Chunks of 1,024, 1,024 and 1 blocks.
    EXPECT_EQ(copy.stored, (std::vector<std::uint32_t>{49, 99, 100}));
    EXPECT_EQ(copy.getProgress(), 100u);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
    // A finished copy leaves no partial image behind, while its map stays beside the image and is
    // loaded below.
    EXPECT_FALSE(exists(BackupThread::partialPathOf(f.dest)));
    // The source is only read: the copy must not ask the device for a writer at any point.
    EXPECT_EQ(device.writersAsked, 0);
    ImageCopyMap map;
    ASSERT_EQ(map.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    // The three chunks are merged into one range that starts at block 0 and counts 2,049 blocks.
    EXPECT_EQ(map.getRanges(), (std::vector<ImageCopyMap::Range>{{0, 2049, ImageCopyMap::bsCopied}}));
    EXPECT_EQ(map.getSource(), f.source);
    struct stat info {};
    ASSERT_EQ(::stat(f.dest.c_str(), &info), 0);
    // The mask keeps the permission bits. 0600 lets the owner alone read and write the image,
    // which may hold whatever was on the device.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> chunks = {{0, 1024}, {1024, 1024}, {2048, 1}};
    // With no fault, the first pass reads each chunk once and in order, and the later passes have
    // nothing left to read.
    EXPECT_EQ(m->reads, chunks);
}

TEST(BackupThreadTest, ZeroBlocksGiveAnEmptyImage)
{
    Fixture f;
    KvTest::FaultyDevice device(medium(0), f.source);
    RecordingBackupThread copy(device, f.dest);
    EXPECT_EQ(copyAndWait(copy), Utils::resOK);
    // There is no chunk whose end could bring a percentage, yet 100 is still stored, and stored
    // once.
    EXPECT_EQ(copy.stored, std::vector<std::uint32_t>{100});
    // Without this check a missing image would pass the next line, because readFile also gives an
    // empty vector for it.
    ASSERT_TRUE(exists(f.dest));
    EXPECT_TRUE(readFile(f.dest).empty());
}

TEST(BackupThreadTest, UnreadableBlocksStayZeroAndTheMapListsExactlyThem)
{
    // 3,000 blocks: chunks [0,1024) [1024,2048) [2048,3000). Transient blocks fail the next
    // reads that include them; weak ones fail every read of several blocks and their first
    // single-block reads, so only the retries of pass 3 get them.
    struct Case {
        const char* name;
        std::set<std::uint64_t> permanent;
        std::map<std::uint64_t, int> transient;
        std::map<std::uint64_t, int> weak;
        std::uint32_t retries;
        std::set<std::uint64_t> expectUnreadable;
    };
    std::set<std::uint64_t> wholeChunk;
    for (std::uint64_t b = 1024; b < 2048; ++b)
        wholeChunk.insert(b);
    // A weak block gets one single-block read in pass 2 and then as many as retries allows. Block
    // 700 fails twice alone: with two retries the reads go fail, fail, success; with one retry
    // they go fail, fail, and it ends as unreadable.
    const Case cases[] = {
        {"first, mid-chunk and last; transient and weak ones recovered", {0, 1500, 2999}, {{5, 1}, {1030, 1}},
         {{2100, 1}}, 1, {0, 1500, 2999}},
        {"without retries a weak block stays unreadable", {0, 1500, 2999}, {{5, 1}, {1030, 1}}, {{2100, 1}}, 0,
         {0, 1500, 2100, 2999}},
        {"two retries recover a block that fails twice alone", {}, {}, {{700, 2}}, 2, {}},
        {"one retry is not enough for it", {}, {}, {{700, 2}}, 1, {700}},
        {"a run of bad blocks across a chunk border", {1000, 1001, 1002, 1023, 1024, 1025}, {}, {}, 1,
         {1000, 1001, 1002, 1023, 1024, 1025}},
        {"a whole chunk", wholeChunk, {}, {}, 1, wholeChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and medium are made anew for each case, so neither files left by the last copy
        // nor its used-up faults reach the next one.
        Fixture f;
        auto m = medium(3000);
        m->permanent = c.permanent;
        m->transient = c.transient;
        m->weak = c.weak;
        const std::set<std::uint64_t>& expect = c.expectUnreadable;
        KvTest::FaultyDevice device(m, f.source);
        BackupThread::Options options;
        options.retries = c.retries;
        BackupThread copy(device, f.dest, options);
        const Utils::Result result = copyAndWait(copy);
        // Unreadable blocks do not end the copy early. It runs to 100 percent, gives the image its
        // final name and reports resIOError in place of resOK.
        EXPECT_EQ(result, expect.empty() ? Utils::resOK : Utils::resIOError);
        EXPECT_EQ(copy.getUnreadableBlockCount(), expect.size());
        EXPECT_EQ(copy.getCopiedBlockCount(), 3000 - expect.size());
        EXPECT_EQ(copy.getProgress(), 100u);

        // The image is whole: the source with zeros exactly at the unreadable blocks.
        std::vector<std::uint8_t> wanted = m->bytes;
        // The cast to a signed type matches the iterator's difference type. Block 1,500 starts at
        // byte 768,000.
        for (std::uint64_t block : expect)
            std::fill_n(wanted.begin() + static_cast<std::ptrdiff_t>(block * 512), 512, 0);
        EXPECT_EQ(differenceOf(readFile(f.dest), wanted), "");

        ImageCopyMap map;
        ASSERT_EQ(map.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
        // The ranges are expanded to single blocks, so the comparison does not depend on how the
        // map splits them. In the chunk-border case 1000 to 1002 and 1023 to 1025 give six
        // entries.
        std::set<std::uint64_t> listed;
        for (const auto& range : map.getRanges(ImageCopyMap::bsUnreadable))
            for (std::uint64_t b = range.first; b < range.first + range.count; ++b)
                listed.insert(b);
        EXPECT_EQ(listed, expect);
        EXPECT_EQ(map.countBlocks(ImageCopyMap::bsCopied), 3000 - expect.size());
        // The thread's own range count must agree with the map read back from disk.
        EXPECT_EQ(copy.getUnreadableRangeCount(), map.countRanges(ImageCopyMap::bsUnreadable));
    }
}

TEST(BackupThreadTest, AStopDuringTheFirstReadCopiesNothing)
{
    Fixture f;
    auto m = medium(4096);
    // The callback runs on the copy's thread and is set up before the copy exists, so it reaches
    // the copy through an atomic pointer that is filled in before start().
    std::atomic<BackupThread*> running{nullptr};
    m->onRead = [&](std::uint64_t, std::uint32_t) { running.load()->requestStop(); };
    KvTest::FaultyDevice device(m, f.source);
    BackupThread copy(device, f.dest);
    running = &copy;
    EXPECT_EQ(copyAndWait(copy), Utils::resCancelled);
    EXPECT_FALSE(exists(f.dest));
    ASSERT_TRUE(exists(BackupThread::partialPathOf(f.dest)));
    ImageCopyMap map;
    ASSERT_EQ(map.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    // The chunk that was being read when the stop came is not recorded as copied, so a resume has
    // to read it again.
    EXPECT_EQ(map.countBlocks(ImageCopyMap::bsCopied), 0u);
    EXPECT_EQ(copy.getCopiedBlockCount(), 0u);
    // The stop takes effect after the read in progress; no second chunk is begun.
    EXPECT_EQ(m->reads.size(), 1u);
}

TEST(BackupThreadTest, AStoppedCopyResumesWhereItStopped)
{
    Fixture f;
    auto m = medium(8192);
    // Block 3000 makes the chunk from 2048 to 3071 fail whole in the first pass. The chunks at 0,
    // 1024 and 3072 are copied before the read at 4096 asks for the stop.
    m->permanent = {3000};
    std::atomic<BackupThread*> running{nullptr};
    m->onRead = [&](std::uint64_t first, std::uint32_t) {
        // The pointer is null outside the first copy, so the resumed copy can read past block 4096
        // without being stopped.
        if (first >= 4096 && running.load())
            running.load()->requestStop();
    };
    KvTest::FaultyDevice device(m, f.source);
    {
        BackupThread copy(device, f.dest);
        running = &copy;
        EXPECT_EQ(copyAndWait(copy), Utils::resCancelled);
        // The pointer is cleared before the copy is destroyed at the end of the block, so no later
        // read can reach a dead object.
        running = nullptr;
    }
    ImageCopyMap stopped;
    ASSERT_EQ(stopped.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    EXPECT_EQ(stopped.countBlocks(ImageCopyMap::bsCopied), 4096u - 1024u);
    // The chunk is listed as failed and not as unreadable, because the stop came before its blocks
    // were tried one by one.
    EXPECT_EQ(stopped.countBlocks(ImageCopyMap::bsFailed), 1024u);
    // The partial copy reads with its map: what was not read from the medium is no data.
    using R = std::vector<Utils::Result>;
    // Blocks: 0 and 3500 copied; 2048 in the chunk that failed whole; 4096 not tried.
    const R partialReads = {Utils::resOK, Utils::resOK, Utils::resIOError, Utils::resOK, Utils::resIOError};
    EXPECT_EQ(readsOfImage(BackupThread::partialPathOf(f.dest), {0, 2048, 3500, 4096}), partialReads);

    // Without resume the leftovers are not touched.
    {
        BackupThread again(device, f.dest);
        EXPECT_EQ(copyAndWait(again), Utils::resAlreadyExists);
    }
    // The list now holds just the reads of the resumed copy. They may fall in the failed chunk,
    // 2048 to 3071, or from 4096 on, where nothing had been tried.
    m->reads.clear();
    BackupThread::Options options;
    options.resume = true;
    BackupThread resumed(device, f.dest, options);
    // Block 3000 still cannot be read, so the resumed copy completes the image but ends with
    // resIOError.
    EXPECT_EQ(copyAndWait(resumed), Utils::resIOError);
    EXPECT_EQ(resumed.getUnreadableBlockCount(), 1u);
    std::vector<std::uint8_t> wanted = m->bytes;
    std::fill_n(wanted.begin() + 3000 * 512, 512, 0);
    EXPECT_EQ(differenceOf(readFile(f.dest), wanted), "");
    // Nothing copied before was read again.
    for (const auto& [first, count] : m->reads)
        EXPECT_TRUE(first >= 2048 && (first + count <= 3072 || first >= 4096)) << first << "+" << count;
    EXPECT_FALSE(exists(BackupThread::partialPathOf(f.dest)));
    // The resumed copy's map names the finished image: it fits, and its one unreadable
    // block reads as the medium's did.
    ImageCopyMap finished;
    ASSERT_EQ(finished.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    EXPECT_EQ(finished.getImageDigest().size(), 64u);
    EXPECT_EQ(readsOfImage(f.dest, {2999, 3000, 3001, 8191}),
              (R{Utils::resOK, Utils::resOK, Utils::resIOError, Utils::resOK, Utils::resOK}));
}

// A copy that stopped after its map named the finished image, but before the image took its
// final name, is resumed; a block unreadable then reads now, and the image changes: the map
// names the image as it is at the end, never as it was.
TEST(BackupThreadTest, AResumedCopysMapNamesTheImageAsItEnds)
{
    Fixture f;
    // 1,100 blocks make two chunks, of 1,024 and 76 blocks. Block 10 lies in the first.
    auto m = medium(1100);
    m->transient = {{10, 1000}}; // fails every read of the first copy
    KvTest::FaultyDevice device(m, f.source);
    {
        BackupThread copy(device, f.dest);
        EXPECT_EQ(copyAndWait(copy), Utils::resIOError);
    }
    ImageCopyMap first;
    ASSERT_EQ(first.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    ASSERT_EQ(first.getImageDigest().size(), 64u);
    // Moving the finished image back to its partial name, with the map left in place, builds the
    // state of a copy that stopped just before the final rename.
    std::filesystem::rename(f.dest, BackupThread::partialPathOf(f.dest));
    m->transient.clear(); // and reads on the next try
    BackupThread::Options options;
    options.resume = true;
    BackupThread resumed(device, f.dest, options);
    EXPECT_EQ(copyAndWait(resumed), Utils::resOK);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
    ImageCopyMap last;
    ASSERT_EQ(last.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    // Block 10 held zeros in the first image and holds data now, so a digest carried over from the
    // first map would no longer fit, and the next line's opening would be refused.
    EXPECT_NE(last.getImageDigest(), first.getImageDigest());
    EXPECT_EQ(readsOfImage(f.dest, {10}), (std::vector<Utils::Result>{Utils::resOK, Utils::resOK}));
}

// Two copies of two media of one size: each map fits its own image only. A map laid beside
// the other image (names swapped, one copied over the other) is refused.
TEST(BackupThreadTest, ACopysMapFitsItsOwnImageOnly)
{
    Fixture f;
    auto first = medium(1100);
    first->permanent = {10, 1050};
    auto second = medium(1100);
    // The size is the same but the bytes differ, so the size cannot tell the two images apart; the
    // map has to be matched by content.
    second->bytes = patterned(1100 * 512, 99);
    const std::string other = f.folder / "other.img";
    {
        KvTest::FaultyDevice device(first, f.source);
        BackupThread copy(device, f.dest);
        EXPECT_EQ(copyAndWait(copy), Utils::resIOError);
    }
    {
        KvTest::FaultyDevice device(second, f.folder / "second.bin");
        BackupThread copy(device, other);
        EXPECT_EQ(copyAndWait(copy), Utils::resOK);
    }
    using R = std::vector<Utils::Result>;
    // The first entry is the opening. Block 9 was copied, while 10 and 1050 are refused although
    // the image file holds zeros there.
    EXPECT_EQ(readsOfImage(f.dest, {9, 10, 1050}), (R{Utils::resOK, Utils::resOK, Utils::resIOError, Utils::resIOError}));
    EXPECT_EQ(readsOfImage(other, {10}), (R{Utils::resOK, Utils::resOK}));
    std::filesystem::copy_file(BackupThread::mapPathOf(f.dest), BackupThread::mapPathOf(other),
                               std::filesystem::copy_options::overwrite_existing);
    // The refusal comes at the opening, so the list has one entry and block 10 is not tried. Had
    // the foreign map been accepted, that good block would have been reported as unreadable.
    EXPECT_EQ(readsOfImage(other, {10}), R{Utils::resInvalidConfiguration});
}

TEST(BackupThreadTest, GetResultAnswersBusyWhileTheCopyRuns)
{
    Fixture f;
    auto m = medium(100);
    std::mutex gate;
    std::condition_variable opened;
    bool release = false;
    std::atomic<bool> entered{false};
    m->onRead = [&](std::uint64_t, std::uint32_t) {
        entered = true;
        std::unique_lock<std::mutex> lock(gate);
        // The condition is checked before sleeping and after each wake-up, so a release set early
        // or a spurious wake-up does no harm.
        opened.wait(lock, [&] { return release; });
    };
    KvTest::FaultyDevice device(m, f.source);
    BackupThread copy(device, f.dest);
    ASSERT_TRUE(copy.start());
    // The copy is known to be inside its first read here, so the busy answer below does not depend
    // on timing.
    ASSERT_TRUE(KvTest::eventually([&] { return entered.load(); }));
    EXPECT_EQ(copy.getResult(), Utils::resBusy);
    EXPECT_FALSE(copy.isFinished());
    {
        // The flag changes under the same mutex that the waiting thread uses. Otherwise the change
        // could fall between its check and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
    copy.wait();
    EXPECT_EQ(copy.getResult(), Utils::resOK);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
}

// A copy writing its partial image holds it: another copy to the same destination, going on
// from it or starting afresh over it, is refused and touches nothing, and the first copy
// ends whole.
TEST(BackupThreadTest, APartialImageAnotherCopyWritesIsNeitherResumedNorOverwritten)
{
    Fixture f;
    auto m = medium(2048);
    std::mutex gate;
    std::condition_variable opened;
    bool release = false;
    std::atomic<bool> entered{false};
    m->onRead = [&](std::uint64_t first, std::uint32_t) {
        // The first chunk passes, so by the time the read at 1024 blocks, the partial image exists
        // and is held by the first copy.
        if (first < 1024)
            return;
        entered = true;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return release; });
    };
    KvTest::FaultyDevice device(m, f.source);
    BackupThread first(device, f.dest);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(KvTest::eventually([&] { return entered.load(); }));
    const std::string partial = BackupThread::partialPathOf(f.dest);
    ASSERT_TRUE(exists(partial));

    // The second copies get their own medium, with equal bytes but without the blocking callback.
    // Their reads are recorded apart from those of the first copy.
    auto same = medium(2048);
    same->bytes = m->bytes;
    // The device has the same source path, so a resume cannot be refused for a map that names
    // another source.
    KvTest::FaultyDevice again(same, f.source);
    BackupThread::Options resume;
    resume.resume = true;
    BackupThread::Options overwrite;
    overwrite.overwrite = true;
    for (const BackupThread::Options& options : {resume, overwrite}) {
        SCOPED_TRACE(options.resume ? "resume" : "overwrite");
        BackupThread second(again, f.dest, options);
        // Neither option gets past the copy that holds the partial image, and the files checked
        // below stay as they were.
        EXPECT_EQ(copyAndWait(second), Utils::resSharingViolation);
        EXPECT_TRUE(exists(partial));
        EXPECT_TRUE(exists(BackupThread::mapPathOf(f.dest)));
        EXPECT_FALSE(exists(f.dest));
    }
    EXPECT_TRUE(same->reads.empty()) << "the refused copies read nothing";

    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
    first.wait();
    EXPECT_EQ(first.getResult(), Utils::resOK);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
}

TEST(BackupThreadTest, AFileSizeLimitKeepsThePartialCopyForResume)
{
    Fixture f;
    auto m = medium(8192); // 4 MiB
    KvTest::FaultyDevice device(m, f.source);
    // The file-size limit and the ignored signal belong to a process, so the copy runs in a child
    // and the test process keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        // 1 << 20 is 1 MiB, or 2,048 blocks of 512 bytes, a quarter of the medium.
        limit.rlim_cur = limit.rlim_max = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Writing past the limit raises SIGXFSZ, which would kill the child. With the signal
        // ignored the write fails with an error that the copy can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The copy is made after the fork, because a child gets the forking thread alone. Its
        // result goes to the parent as the exit code, since a failed expectation in the child
        // would not be counted there.
        BackupThread copy(device, f.dest);
        copy.start();
        copy.wait();
        ::_exit(static_cast<int>(copy.getResult()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // This tells a child that exited from one killed by a signal, for which the exit status has no
    // meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Utils::resIncompleteIO);
    EXPECT_FALSE(exists(f.dest));
    ASSERT_TRUE(exists(BackupThread::partialPathOf(f.dest)));
    ImageCopyMap map;
    ASSERT_EQ(map.load(BackupThread::mapPathOf(f.dest)), Utils::resOK);
    EXPECT_EQ(map.countBlocks(ImageCopyMap::bsCopied), 2048u); // the first MiB

    BackupThread::Options options;
    options.resume = true;
    // The parent has no limit, so the resumed copy can write the remaining 6,144 blocks.
    BackupThread resumed(device, f.dest, options);
    EXPECT_EQ(copyAndWait(resumed), Utils::resOK);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
}

TEST(BackupThreadTest, RefusesDestinationsThatMustNotBeWritten)
{
    struct Case {
        const char* name;
        // Prepares the folder and answers the destination.
        std::function<std::string(Fixture&)> prepare;
        BackupThread::Options options;
        bool ready;
        Utils::Result expected;
        Utils::Result openResult = Utils::resOK;
    };
    BackupThread::Options force;
    force.overwrite = true;
    BackupThread::Options resume;
    resume.resume = true;
    // An empty answer means that the machine has no block device in /dev, and the loop then skips
    // the case.
    const auto firstBlockDevice = []() -> std::string {
        for (const auto& entry : std::filesystem::directory_iterator("/dev"))
            if (entry.is_block_file())
                return entry.path();
        return {};
    };
    const Case cases[] = {
        // Device nodes are asked without overwriting, so that even a fault could never
        // replace one.
        {"a character device", [](Fixture&) { return std::string("/dev/null"); }, {}, true,
         Utils::resInvalidParameter},
        {"a block device", [&](Fixture&) { return firstBlockDevice(); }, {}, true, Utils::resInvalidParameter},
        {"the source itself", [](Fixture& f) { return f.source; }, force, true, Utils::resAccessDenied},
        {"a hard link to the source",
         [](Fixture& f) {
             ::link(f.source.c_str(), (f.folder / "link.img").c_str());
             // A hard link is a second name for the same file, so comparing path texts would not
             // find that the destination is the source.
             return f.folder / "link.img";
         },
         force, true, Utils::resAccessDenied},
        {"the source as the partial image",
         [](Fixture& f) {
             ::link(f.source.c_str(), (f.dest + ".partial").c_str());
             // Here the destination name itself is free, but resuming would write into the partial
             // image, which is the source under another name.
             return f.dest;
         },
         resume, true, Utils::resAccessDenied},
        {"an existing file without overwriting",
         [](Fixture& f) {
             std::ofstream(f.dest) << "keep";
             return f.dest;
         },
         {}, true, Utils::resAlreadyExists},
        {"a symbolic link", [](Fixture& f) {
             std::filesystem::create_symlink("/tmp/elsewhere", f.dest);
             return f.dest;
         }, force, true, Utils::resInvalidParameter},
        {"a source that is not ready", [](Fixture& f) { return f.dest; }, {}, false, Utils::resNotReady},
        {"a map of another source",
         [](Fixture& f) {
             // The map agrees with the medium in block size and count, 64 blocks of 512 bytes.
             // What differs is the source it names.
             std::ofstream(f.dest + ".map") << "Kelvane image map 1\nsource /dev/other\nblock-size 512\n"
                                               "block-count 64\nuntried 0 64\n";
             std::ofstream(f.dest + ".partial") << "";
             return f.dest;
         },
         resume, true, Utils::resInvalidConfiguration},
        {"a source that will not open", [](Fixture& f) { return f.dest; }, {}, true, Utils::resAccessDenied,
         Utils::resAccessDenied},
        {"a folder that does not exist", [](Fixture& f) { return f.folder / "missing/copy.img"; }, {}, true,
         Utils::resNotFound},
        {"a partial image without its map",
         [](Fixture& f) {
             std::ofstream(f.dest + ".partial") << "";
             return f.dest;
         },
         resume, true, Utils::resNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto m = medium(64);
        KvTest::FaultyDevice device(m, f.source, c.ready);
        device.openResult = c.openResult;
        // The device is made first and prepare runs after it, because the hard-link cases need a
        // file at the source path by then.
        const std::string dest = c.prepare(f);
        if (dest.empty()) {
            std::cout << "skipped '" << c.name << "': none on this machine\n";
            continue;
        }
        // The listing is taken after prepare, so it includes the files a case lays out itself and
        // leaves the copy as the sole possible cause of a change.
        std::set<std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(f.folder.path()))
            before.insert(entry.path().filename());
        const auto sourceBytes = readFile(f.source);
        BackupThread copy(device, dest, c.options);
        EXPECT_EQ(copyAndWait(copy), c.expected);
        // Access is refused for the destination lying on the source in every case here but
        // the source's own refusal to open, and only then may the copy say so.
        const bool onSource = c.expected == Utils::resAccessDenied && c.openResult == Utils::resOK;
        EXPECT_EQ(copy.isDestinationOnSource(), onSource);
        std::set<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(f.folder.path()))
            after.insert(entry.path().filename());
        EXPECT_EQ(after, before) << "no file made or removed";
        EXPECT_EQ(differenceOf(readFile(f.source), sourceBytes), "");
        // The refusal has to come before the first read of the medium.
        EXPECT_TRUE(m->reads.empty());
        EXPECT_EQ(device.writersAsked, 0);
    }
}

TEST(BackupThreadTest, OverwritingReplacesTheOldImageOnlyWhenTheCopyIsDone)
{
    Fixture f;
    auto m = medium(3000);
    std::ofstream(f.dest) << "old image";
    std::atomic<BackupThread*> running{nullptr};
    m->onRead = [&](std::uint64_t first, std::uint32_t) {
        // The first chunk, blocks 0 to 1023, passes and the read at 1024 asks for the stop, so the
        // copy has begun its partial image when it ends.
        if (first >= 1024 && running.load())
            running.load()->requestStop();
    };
    KvTest::FaultyDevice device(m, f.source);
    BackupThread::Options force;
    force.overwrite = true;
    {
        BackupThread stopped(device, f.dest, force);
        running = &stopped;
        EXPECT_EQ(copyAndWait(stopped), Utils::resCancelled);
        running = nullptr;
    }
    // The new data went to the partial image, so the old file must still hold its text after the
    // stop.
    const auto old = readFile(f.dest);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old image");
    // Beside the old image lies the map of the copy under way: not the old image's.
    EXPECT_EQ(readsOfImage(f.dest, {}), std::vector<Utils::Result>{Utils::resInvalidConfiguration});
    m->onRead = nullptr;
    // The stopped copy left a partial image and a map. Without resume, overwrite lets this copy
    // start afresh over both, as well as over the old image.
    BackupThread finished(device, f.dest, force);
    EXPECT_EQ(copyAndWait(finished), Utils::resOK);
    EXPECT_EQ(differenceOf(readFile(f.dest), m->bytes), "");
    EXPECT_EQ(readsOfImage(f.dest, {0}), (std::vector<Utils::Result>{Utils::resOK, Utils::resOK}));
}

} // namespace
