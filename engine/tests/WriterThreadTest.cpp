/*
 * Drives the writer thread over a device in memory and checks what comes back for each job. A job
 * hands a file, a writer and a list of extents to the thread; the thread reads through the cache,
 * feeds the writer piece by piece, ends with a finish or a discard, and returns both objects
 * through the result queue, where the tests collect them in job order. Some tests hold the thread
 * inside a write by means of a mutex and a condition variable, so that stopping and a full queue
 * can be checked without depending on timing. The rest covers bounds, refused writes and who owns
 * a job at each moment.
 */
#include "FakeDevices.h"
#include "RecordingListener.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/Time.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/WriterThread.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

namespace {

using KvTest::MemoryFileWriter;

// The quotient breaks up the 256-byte repeat of the product, so bytes read from a wrong offset
// differ. The vector is shared so that the reader and the test's expected values use the same
// storage.
std::shared_ptr<std::vector<std::uint8_t>> sharedPatternBytes(std::size_t size)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    for (std::size_t i = 0; i < size; ++i)
        (*bytes)[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct Result {
    std::unique_ptr<KV::RecoverableFile> file;
    std::unique_ptr<MemoryFileWriter> writer;
    bool failed = false;
};

class WriterThreadTest : public ::testing::Test {
protected:
    WriterThreadTest()
    {
        // The bytes have to be in the spec before the reader is built from it, and the reader has
        // to exist before the cache refers to it. The members are declared in that order too, so
        // the cache is destroyed before its reader.
        spec.bytes = bytes;
        reader = std::make_unique<KvTest::MemoryBlockReader>(spec, std::make_shared<KvTest::MediumCounters>());
        cache = std::make_unique<DeviceUtils::BlockReaderCache>(*reader);
    }

    // The pointer is plain because a job that is accepted belongs to the thread. Callers of
    // tryAddJob have to keep hold of it until the call returns true.
    static KV::RecoverableFile* newFile(std::uint64_t size)
    {
        return new KV::RecoverableFile(std::make_unique<KV::RecoverableFileInfo>(10, size));
    }

    // Collects results until count arrived (or the hang limit passed).
    static std::vector<Result> collect(KV::WriterThread& thread, std::size_t count)
    {
        std::vector<Result> results;
        // Past the deadline the results gathered so far are returned, so tests assert the size
        // before they look at single results.
        const auto deadline = std::chrono::steady_clock::now() + KvTest::kHangLimit;
        while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
            KV::RecoverableFile* file = nullptr;
            KV::FileWriter* writer = nullptr;
            bool failed = false;
            // The cast relies on tests adding nothing but MemoryFileWriter objects. Both pointers
            // are wrapped at once, so a failing assertion later doesn't leak them.
            if (thread.getResult(file, writer, failed))
                results.push_back({std::unique_ptr<KV::RecoverableFile>(file),
                                   std::unique_ptr<MemoryFileWriter>(static_cast<MemoryFileWriter*>(writer)), failed});
            else
                Utils::sleepMilliseconds(1);
        }
        return results;
    }

    std::shared_ptr<std::vector<std::uint8_t>> bytes = sharedPatternBytes(1 << 20);
    KvTest::MediumSpec spec;
    std::unique_ptr<KvTest::MemoryBlockReader> reader;
    std::unique_ptr<DeviceUtils::BlockReaderCache> cache;
};

TEST_F(WriterThreadTest, PiecesRunToChunkEndsAndFollowTheExtents)
{
    struct Case {
        std::vector<KV::WriterExtent> extents;
        std::vector<std::uint32_t> pieces;
    };
    // Chunks end at multiples of 32768. An extent from 30000 to 70000 is cut at 32768 and 65536,
    // which gives 2768, 32768 and 4464 bytes. The one from 5000 to 25000 crosses no such end and
    // stays whole, and an extent of length 0 yields no piece.
    const std::vector<Case> cases = {
        {{{1000, 0}}, {}},                                  // empty extent: finish without a write
        {{{77, 10}}, {10}},                                 // one small write
        {{{5000, 20000}}, {20000}},                         // inside one 32 KiB chunk: one write
        {{{30000, 40000}}, {2768, 32768, 4464}},            // across chunks: cut at their ends
        {{{0, 100}, {200000, 0}, {700000, 9000}}, {100, 9000}}, // several runs, in order
    };
    KV::WriterThread thread(*cache, 0, bytes->size());
    for (const Case& c : cases) {
        auto* writer = new MemoryFileWriter;
        thread.addJob(c.extents, newFile(0), writer);
    }
    // The count includes jobs that are done but not yet collected. That is why it is exact here,
    // however far the thread has come, and drops to 0 after the collection.
    EXPECT_EQ(thread.getPendingCount(), cases.size());
    std::vector<Result> results = collect(thread, cases.size());
    ASSERT_EQ(results.size(), cases.size());
    EXPECT_EQ(thread.getPendingCount(), 0u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const MemoryFileWriter& writer = *results[i].writer;
        EXPECT_FALSE(results[i].failed);
        EXPECT_EQ(writer.pieces, cases[i].pieces);
        // Even the job with an empty extent is finished once, so an empty file is completed like
        // others.
        EXPECT_EQ(writer.finishes, 1);
        EXPECT_EQ(writer.discards, 0);
        std::vector<std::uint8_t> expected;
        for (const KV::WriterExtent& extent : cases[i].extents)
            expected.insert(expected.end(), bytes->begin() + static_cast<std::ptrdiff_t>(extent.offset),
                            bytes->begin() + static_cast<std::ptrdiff_t>(extent.offset + extent.length));
        EXPECT_EQ(writer.bytes, expected);
    }
}

TEST_F(WriterThreadTest, BaseOffsetIsSubtractedAndBytesBeyondTheDeviceFailTheJob)
{
    // The device is the cache's reader; extents are device bytes starting at base 4096.
    KV::WriterThread thread(*cache, 4096, 100000);
    // Device byte 4608 less the base gives byte 512 of the reader.
    thread.addJob({{4096 + 512, 1000}}, newFile(1000), new MemoryFileWriter);
    thread.addJob({{100, 10}}, newFile(10), new MemoryFileWriter);               // before the base
    // Less the base the extent runs from 99990 to 100010, ten bytes past the 100000 that may be
    // read. The reader itself holds more, so the limit given to the thread is what counts.
    thread.addJob({{4096 + 99990, 20}}, newFile(20), new MemoryFileWriter);      // past the readable end
    // Start plus length comes out as 4, so a plain comparison of that sum with the limit would let
    // the extent through.
    thread.addJob({{~0ull - 5, 10}}, newFile(10), new MemoryFileWriter);         // wraps 64 bits
    std::vector<Result> results = collect(thread, 4);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].failed);
    EXPECT_EQ(results[0].writer->bytes,
              std::vector<std::uint8_t>(bytes->begin() + 512, bytes->begin() + 512 + 1000));
    // A bad range has to be noticed before the first write: the writer has no bytes, is discarded
    // once and is not finished.
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].failed);
        EXPECT_EQ(results[i].writer->discards, 1);
        EXPECT_EQ(results[i].writer->finishes, 0);
        EXPECT_TRUE(results[i].writer->bytes.empty());
    }
}

TEST_F(WriterThreadTest, RefusedWriteDiscardsAndFailsOnlyThatJob)
{
    KV::WriterThread thread(*cache, 0, bytes->size());
    auto* refusing = new MemoryFileWriter;
    // The job's first piece ends at 32768 and is accepted; the second, of 27232 bytes, is refused.
    // The recorded pieces therefore hold just the first.
    refusing->refuseAfter = 32768;
    thread.addJob({{0, 60000}}, newFile(60000), refusing);
    thread.addJob({{0, 3000}}, newFile(3000), new MemoryFileWriter);
    std::vector<Result> results = collect(thread, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].failed);
    EXPECT_EQ(results[0].writer->discards, 1);
    EXPECT_EQ(results[0].writer->finishes, 0);
    EXPECT_EQ(results[0].writer->pieces, std::vector<std::uint32_t>{32768});
    // A refused write ends its own job, not the thread, so the next one runs to its finish.
    EXPECT_FALSE(results[1].failed);
    EXPECT_EQ(results[1].writer->finishes, 1);
}

TEST_F(WriterThreadTest, StopFailsTheCurrentJobAndReturnsQueuedJobsUntouched)
{
    KV::WriterThread thread(*cache, 0, bytes->size());
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    auto* blocked = new MemoryFileWriter;
    // This runs on the writer thread and keeps it inside the first write. Waiting releases the
    // mutex, so the test can set release in the meantime.
    blocked->onWrite = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    thread.addJob({{0, 100000}}, newFile(100000), blocked);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for the write to begin makes sure that the first job is the current one and that
        // the five added next are still queued.
        ASSERT_TRUE(changed.wait_for(lock, KvTest::kHangLimit, [&] { return writing; }));
    }
    for (int i = 0; i < 5; ++i)
        thread.addJob({{0, 100}}, newFile(100), new MemoryFileWriter);
    // The stop is requested before the write is let go. The other way round, the thread could
    // finish the job and start on the queue before it saw the request.
    thread.requestStop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    std::vector<Result> results = collect(thread, 6);
    ASSERT_EQ(results.size(), 6u);
    // The job being written fails after its current piece and is discarded.
    EXPECT_TRUE(results[0].failed);
    // Uninterrupted, 100000 bytes would take four pieces, so a single one shows that the stop is
    // looked at between pieces.
    EXPECT_EQ(results[0].writer->pieces.size(), 1u);
    EXPECT_EQ(results[0].writer->discards, 1);
    // The queued ones come back failed, their writers never called.
    for (std::size_t i = 1; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].failed);
        EXPECT_TRUE(results[i].writer->pieces.empty());
        EXPECT_EQ(results[i].writer->discards, 0);
        EXPECT_EQ(results[i].writer->finishes, 0);
    }
    // Jobs handed back by the stop count as collected too, so nothing stays pending.
    EXPECT_EQ(thread.getPendingCount(), 0u);
}

TEST_F(WriterThreadTest, TryAddJobOnAFullQueueGivesUpAndKeepsOwnership)
{
    KV::WriterThread thread(*cache, 0, bytes->size());
    thread.limitUsableSlots();
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    auto* blocked = new MemoryFileWriter;
    blocked->onWrite = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    thread.addJob({{0, 10}}, newFile(10), blocked);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Once its write has begun, the first job no longer takes up a queue slot, so exactly
        // kLimitedJobSlots more will fit.
        ASSERT_TRUE(changed.wait_for(lock, KvTest::kHangLimit, [&] { return writing; }));
    }
    for (std::uint32_t i = 0; i < KV::WriterThread::kLimitedJobSlots; ++i)
        ASSERT_TRUE(thread.tryAddJob({{0, 10}}, newFile(10), new MemoryFileWriter)) << i;
    const std::uint32_t pending = thread.getPendingCount();
    // The pair stays in owning pointers because a refused job still belongs to the caller.
    auto file = std::unique_ptr<KV::RecoverableFile>(newFile(10));
    auto writer = std::make_unique<MemoryFileWriter>();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.tryAddJob({{0, 10}}, file.get(), writer.get()));
    // A full queue isn't refused at once: the call waits for a slot for a while before it gives
    // up. The lower bound shows that wait.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
    EXPECT_EQ(thread.getPendingCount(), pending);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    // Once the writer moves, a slot frees up and the same job is taken.
    bool taken = false;
    // A slot frees up on the other thread at a time the test can't know, so the same job is
    // offered again until it is taken.
    for (int attempt = 0; attempt < 100 && !taken; ++attempt)
        taken = thread.tryAddJob({{0, 10}}, file.get(), writer.get());
    ASSERT_TRUE(taken);
    // Ownership is let go after the job was accepted. Letting go earlier would leak the pair on a
    // refusal, and keeping it would delete the objects twice.
    file.release();
    writer.release();
    // The expected total is the held job, the queued ones and the one taken at last.
    EXPECT_EQ(collect(thread, pending + 1).size(), pending + 1);
}

TEST_F(WriterThreadTest, ManyJobsThroughLimitedSlotsAndAFullResultQueueAllComeBack)
{
    // More jobs than the result queue holds, offered with tryAddJob while results are
    // collected: nothing waits for ever and every job returns exactly once.
    KV::WriterThread thread(*cache, 0, bytes->size());
    thread.limitUsableSlots();
    constexpr std::size_t kJobs = 600;
    std::vector<Result> results;
    // Takes results until none is ready and doesn't wait for more.
    const auto drain = [&] {
        KV::RecoverableFile* file = nullptr;
        KV::FileWriter* writer = nullptr;
        bool failed = false;
        while (thread.getResult(file, writer, failed))
            results.push_back({std::unique_ptr<KV::RecoverableFile>(file),
                               std::unique_ptr<MemoryFileWriter>(static_cast<MemoryFileWriter*>(writer)), failed});
    };
    for (std::size_t i = 0; i < kJobs; ++i) {
        auto* file = newFile(i % 5000);
        auto* writer = new MemoryFileWriter;
        // Job i has i bytes at offset i * 1000, since i stays below 5000; job 0 is empty. The last
        // extent ends at 599599, well inside the device of 1048576 bytes.
        const std::vector<KV::WriterExtent> extents{{i * 1000, i % 5000}};
        // Results are only collected every 200 jobs, so the result queue fills up.
        while (!thread.tryAddJob(extents, file, writer))
            drain();
        if (i % 200 == 199)
            drain();
    }
    std::vector<Result> rest = collect(thread, kJobs - results.size());
    for (auto& r : rest)
        results.push_back(std::move(r));
    ASSERT_EQ(results.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(results[i].failed);
        // The size equals the job's index, so this also proves that results come back in the order
        // the jobs were added.
        EXPECT_EQ(results[i].writer->bytes.size(), i % 5000);
    }
}

TEST_F(WriterThreadTest, DestroyingTheThreadWithQueuedJobsFreesThem)
{
    // The writers of jobs never collected (done or still queued) are deleted with the
    // thread, and with each writer its job (ASan also sees the files).
    std::atomic<int> deleted{0};
    // The counter is declared before the thread, so it is still there when the thread's destructor
    // deletes the writers.
    auto thread = std::make_unique<KV::WriterThread>(*cache, 0, bytes->size());
    for (int i = 0; i < 200; ++i) {
        auto* writer = new MemoryFileWriter;
        writer->deletions = &deleted;
        thread->addJob({{0, 50000}}, newFile(50000), writer);
    }
    // Jobs may already be done at this point, yet none is deleted: a finished job waits for its
    // collector.
    EXPECT_EQ(deleted, 0);
    thread.reset();
    EXPECT_EQ(deleted, 200);
}

} // namespace
