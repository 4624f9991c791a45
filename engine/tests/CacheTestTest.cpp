/*
 * Runs the cache load test over a FAT image and checks its statistics, its threads' exit codes and
 * the bytes they are given. The image is made on first use and shared by the tests through
 * VfatImage. Two thread subclasses hook into onAnswer: one compares each answer with a direct
 * pread of the same file, the other asks for a stop from inside the call. The last test drives the
 * same load test through the kvtool program, with good and bad arguments.
 */
#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/File.h"
#include "engine/src/CacheTest.h"
#include "engine/src/CacheTestThread.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 64 MiB in chunks of this size are 2,048 chunks, twice the 1,024 the threads ask for.
constexpr std::uint32_t kChunkSize = 32768;

// A 64 MiB FAT volume made by mkfs.vfat with 48 MiB of pseudo-random file data copied in by
// mcopy, so that almost every chunk differs from every other. Made once per build folder.
struct VfatImage {
    std::string path;
    // Empty when the image was made; otherwise path stays empty and SetUp reports this text.
    std::string problem;

    static const VfatImage& get()
    {
        // A function-local static: the first caller builds the image, and later ones in the
        // process get the same object, a failure included.
        static const VfatImage image;
        return image;
    }

private:
    VfatImage()
    {
        const KvTest::CachedFixture made = KvTest::cachedFixture(
            "engine-cache-test-vfat", "mkfs.vfat -C 65536 KiB; mcopy of 48 MiB from mt19937_64 seed 35, 6 files\n",
            {"mkfs.vfat", "mcopy"}, [](const std::string& dir) -> std::string {
                const std::string image = dir + "/vfat64.img";
                // With -C the tool creates the file itself; the size counts blocks of 1 KiB, so
                // 65536 is 64 MiB.
                KvTest::ToolResult made = KvTest::runTool("mkfs.vfat", {"-C", image, "65536"});
                if (made.exitCode != 0)
                    return "mkfs.vfat failed: " + made.err;
                // The fixed seed gives the same bytes on each build of the image. It is one
                // generator for all six files, so their contents differ.
                std::mt19937_64 random(35);
                for (int i = 0; i < 6; ++i) {
                    const std::string name = dir + "/data" + std::to_string(i) + ".bin";
                    {
                        // 8 MiB a file, as 1,048,576 words of 8 bytes. The block around it closes
                        // the stream, so the bytes are written out before mcopy reads the file.
                        std::vector<std::uint64_t> words((8u << 20) / sizeof(std::uint64_t));
                        for (std::uint64_t& word : words)
                            word = random();
                        std::ofstream out(name, std::ios::binary);
                        out.write(reinterpret_cast<const char*>(words.data()),
                                  static_cast<std::streamsize>(words.size() * sizeof(std::uint64_t)));
                    }
                    made = KvTest::runTool("mcopy", {"-i", image, name, "::/"});
                    // Removed before the exit code is looked at, so a failed copy leaves no data
                    // file behind either.
                    std::remove(name.c_str());
                    if (made.exitCode != 0)
                        return "mcopy failed: " + made.err;
                }
                return {};
            });
        if (!made.problem.empty())
            problem = made.problem;
        else
            path = made.folder + "/vfat64.img";
    }
};

// Compares every answer with pread of the image: the bytes at the offset, zeros past the
// image's end inside the view's extent (the last chunk), and no answer past the extent.
class CheckingThread : public KV::CacheTestThread {
public:
    CheckingThread(DeviceUtils::BlockReaderCacheView& view, int fd, std::atomic<std::uint64_t>& mismatches)
        : KV::CacheTestThread(view), m_fd(fd), m_extent(view.getUnitCount() * view.getUnitSize()),
          m_mismatches(mismatches)
    {
    }
    ~CheckingThread() override
    {
        // The thread must have ended before this destructor returns: it calls onAnswer, which uses
        // members of this class that are gone afterwards.
        requestStop();
        wait();
    }

protected:
    void onAnswer(std::uint64_t offset, const std::uint8_t* data) override
    {
        // A read that would run past the extent must have been answered with null; any pointer
        // counts as a mismatch.
        if (offset + kReadSize > m_extent) {
            if (data)
                m_mismatches.fetch_add(1);
            return;
        }
        // Zeroed first: where the image ends inside the read, pread fills only the front, and the
        // rest stays the zeros the cache should give. pread also leaves the descriptor's position
        // alone, so the threads can share it.
        std::uint8_t expected[kReadSize] = {};
        if (::pread(m_fd, expected, sizeof expected, static_cast<off_t>(offset)) < 0 || !data ||
            std::memcmp(expected, data, kReadSize) != 0)
            m_mismatches.fetch_add(1);
    }

private:
    int m_fd;
    std::uint64_t m_extent;
    // Shared by all the threads of a run, hence atomic.
    std::atomic<std::uint64_t>& m_mismatches;
};

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!VfatImage::get().problem.empty())
            KV_SKIP_OR_FAIL() << VfatImage::get().problem;
    }

    // Runs the load test with checking threads over the file; answers the mismatches.
    static std::uint64_t runChecked(const std::string& path, std::uint32_t memoryLimit, std::chrono::milliseconds duration,
                                    KV::CacheTestStatistics& statistics)
    {
        // EXPECT rather than ASSERT in this function, since a fatal assertion can't return from a
        // function that answers a value.
        Files::File file(path);
        EXPECT_TRUE(file.open(false));
        // A descriptor of its own, so the expected bytes don't come through the cache under test.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        std::atomic<std::uint64_t> mismatches{0};
        {
            // The cache lives in an inner block, so it is gone before the descriptor is closed and
            // the count is read.
            DeviceUtils::BlockReaderCache cache(file, kChunkSize);
            EXPECT_EQ(cache.getInitResult(), Utils::resOK);
            cache.setMemoryLimit(memoryLimit);
            const int answer = KV::runCacheTest(cache, duration, &statistics, [&](DeviceUtils::BlockReaderCacheView& view) {
                return std::make_unique<CheckingThread>(view, fd, mismatches);
            });
            EXPECT_EQ(answer, 0);
        }
        ::close(fd);
        return mismatches.load();
    }
};

TEST_F(CacheTest, EightThreadsReadThroughOneCacheAndAllEndCleanly)
{
    Files::File file(VfatImage::get().path);
    ASSERT_TRUE(file.open(false));
    DeviceUtils::BlockReaderCache cache(file, kChunkSize);
    ASSERT_EQ(cache.getInitResult(), Utils::resOK);
    cache.setMemoryLimit(8u << 20); // a quarter of the 1,024 chunks the threads read: evictions all along
    KV::CacheTestStatistics statistics;
    EXPECT_EQ(KV::runCacheTest(cache, 3s, &statistics), 0);
    EXPECT_EQ(statistics.exitCodes, std::vector<std::uint32_t>(8, 0));
    EXPECT_GT(statistics.reads, 8u);
    EXPECT_EQ(statistics.nullAnswers, 0u); // 2,048 chunks: every request lies inside
    EXPECT_GE(statistics.seconds, 3.0);
}

TEST_F(CacheTest, EveryAnswerIsWhatTheImageHolds)
{
    KV::CacheTestStatistics statistics;
    // 4 MiB hold 128 chunks of 32 KiB, an eighth of those asked for, so chunks are dropped and
    // read again while being compared.
    EXPECT_EQ(runChecked(VfatImage::get().path, 4u << 20, 2s, statistics), 0u);
    EXPECT_GT(statistics.reads, 8u);
    EXPECT_EQ(statistics.nullAnswers, 0u);
    EXPECT_EQ(statistics.exitCodes, std::vector<std::uint32_t>(8, 0));
}

// 100 chunks and a piece: requests at chunks 101 to 1,023 get no data, those in the last
// chunk read zeros past the image's end.
TEST_F(CacheTest, AnImageOfFewerThan1024ChunksGivesNullAnswersAndNoCrash)
{
    KvTest::TempFolder folder("cache-test");
    const std::string path = folder / "small.img";
    {
        std::ifstream in(VfatImage::get().path, std::ios::binary);
        // 3,281,800 bytes: chunks 0 to 99 in full and 5,000 bytes of chunk 100.
        std::vector<char> bytes(100 * kChunkSize + 5000);
        in.seekg(8 << 20);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    KV::CacheTestStatistics statistics;
    EXPECT_EQ(runChecked(path, 1u << 20, 500ms, statistics), 0u);
    EXPECT_GT(statistics.nullAnswers, 0u);
    // Fewer than the reads, so some requests were answered with data and not all with null.
    EXPECT_LT(statistics.nullAnswers, statistics.reads);
    EXPECT_EQ(statistics.exitCodes, std::vector<std::uint32_t>(8, 0));
}

// Asks for a stop from inside a burst, at its first answer: the thread finishes that burst
// (at most 63 further reads) and ends without starting another.
class StoppingThread : public KV::CacheTestThread {
public:
    using KV::CacheTestThread::CacheTestThread;
    ~StoppingThread() override
    {
        requestStop();
        wait();
    }
    std::uint64_t readsAtStop = 0;

protected:
    void onAnswer(std::uint64_t, const std::uint8_t*) override
    {
        // Zero stands for not stopped yet. The read being answered is already counted, so the
        // first call stores 1 and later calls skip this.
        if (readsAtStop == 0) {
            readsAtStop = getReadCount();
            requestStop();
        }
    }
};

TEST_F(CacheTest, AStopDuringABurstEndsTheThreadWithinThatBurst)
{
    Files::File file(VfatImage::get().path);
    ASSERT_TRUE(file.open(false));
    DeviceUtils::BlockReaderCache cache(file, kChunkSize);
    // Twenty fresh views and threads over one cache. The view is declared before its thread, so it
    // outlives it.
    for (int round = 0; round < 20; ++round) {
        DeviceUtils::BlockReaderCacheView view(cache);
        StoppingThread thread(view);
        ASSERT_TRUE(thread.start());
        // Nothing outside the thread stops it here: this returns only because of the request made
        // in onAnswer. After it, readsAtStop can be read without a lock.
        thread.wait();
        EXPECT_EQ(thread.readsAtStop, 1u);
        EXPECT_LE(thread.getReadCount() - thread.readsAtStop, KV::CacheTestThread::kBurstMask);
        EXPECT_EQ(thread.getExitCode(), 0u);
    }
}

TEST_F(CacheTest, KvtoolCacheTestPrintsReadsPerSecond)
{
    const std::string kvtool = KV_BINARY_DIR "/bin/kvtool";
    const KvTest::ToolResult run =
        KvTest::runTool(kvtool, {"cache-test", VfatImage::get().path, "--seconds", "1", "--cache-size", "4"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The image has more chunks than are asked for, so the count of reads without data must be 0.
    EXPECT_NE(run.out.find(" reads/s (0 with no data)\n"), std::string::npos) << run.out;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // Exit code 2 goes with arguments the tool rejects, 1 with an image it can't open.
    const Case cases[] = {
        {{"cache-test"}, 2, "usage"},
        {{"cache-test", VfatImage::get().path, "--seconds", "0"}, 2, "bad duration"},
        {{"cache-test", VfatImage::get().path, "--cache-size", "2048"}, 2, "bad cache size"},
        {{"cache-test", VfatImage::get().path, "--fast"}, 2, "unknown"},
        {{"cache-test", "/nonexistent/image.img", "--seconds", "1"}, 1, "cannot open"},
    };
    for (const Case& c : cases) {
        const KvTest::ToolResult bad = KvTest::runTool(kvtool, c.args);
        EXPECT_EQ(bad.exitCode, c.exitCode) << c.args.back();
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
}

} // namespace
