// The writer thread on an image file: large extents are copied by the kernel from the
// image's file into the writer's file, and whatever the copy leaves comes through the
// read cache, so the file's bytes are the same on both roads.

#include "core/src/BlockReaderCache.h"
#include "core/src/File.h"
#include "devices/Linux/src/ImageBlockReader.h"
#include "engine/src/FileWriter.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/SubsetBlockReader.h"
#include "engine/src/WriterThread.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using KvTest::TempFolder;

// The product alone repeats after 256 bytes, so a read from a wrong block could look right. The
// quotient shifts the pattern by one every 509 bytes: index 0 gives 0, while index 512 gives 6656
// + 1, which is 1 in a byte.
std::vector<std::uint8_t> patternBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 13 + i / 509) & 0xFF);
    return bytes;
}

// A file that can't be opened comes back as an empty vector, so the caller's comparison fails
// instead of this helper.
std::vector<std::uint8_t> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes into a file of its own; the kernel copy is offered up to copyLimit bytes in all
// (then it declines), and both roads are counted.
class CountingFileWriter : public KV::FileWriter {
public:
    CountingFileWriter(const std::string& path, std::uint64_t copyLimit) : m_file(path), m_copyLimit(copyLimit)
    {
        // A constructor can't use ASSERT, which returns from the function, so a failed creation is
        // recorded and the test goes on.
        EXPECT_TRUE(m_file.createNew());
    }

    bool write(const std::uint8_t* data, std::uint32_t length) override
    {
        // The bytes offered are counted before the write, so a short write shows up as a failed
        // job and not in this number.
        written += length;
        return m_file.write(data, length) == length;
    }
    std::uint64_t copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length) override
    {
        ++copyCalls;
        // The inner minimum keeps the subtraction from wrapping below zero. With a limit of 300000
        // and nothing copied yet, 300000 bytes are allowed; once they are copied the result is 0,
        // and the next call declines without touching the file.
        const std::uint64_t allowed = std::min(length, m_copyLimit - std::min(m_copyLimit, copied));
        const std::uint64_t done = allowed == 0 ? 0 : m_file.copyFrom(descriptor, offset, allowed);
        // The copy may do less than it was allowed, so the budget is charged with what was really
        // done. The return value tells the writer thread where to go on.
        copied += done;
        return done;
    }
    void discard() override { ++discards; }
    void finish() override { m_file.close(); }

    std::uint64_t written = 0;
    std::uint64_t copied = 0;
    int copyCalls = 0;
    int discards = 0;

private:
    Files::File m_file;
    std::uint64_t m_copyLimit;
};

struct Outcome {
    // Failure is the starting value, so an outcome that was not filled in can't pass for a
    // success.
    bool failed = true;
    std::unique_ptr<CountingFileWriter> writer;
};

// Runs the jobs (one extent each) through a writer thread over the reader and waits for
// every result, in order.
std::vector<Outcome> runJobs(Utils::BlockReader& reader, std::uint64_t baseOffset,
                             const std::vector<KV::WriterExtent>& extents, const TempFolder& folder,
                             std::uint64_t copyLimit)
{
    // The cache is declared before the thread, so the thread is destroyed first and can't read
    // from a cache that is gone.
    DeviceUtils::BlockReaderCache cache(reader, 256 * 1024);
    KV::WriterThread thread(cache, baseOffset, reader.getBlockCount() * reader.getBlockSize());
    for (std::size_t i = 0; i < extents.size(); ++i) {
        // Plain new is used because the thread takes over both objects with the job; they come
        // back through getResult, where the file is deleted and the writer is wrapped again.
        auto* writer = new CountingFileWriter(folder / ("out" + std::to_string(i)), copyLimit);
        auto* file = new KV::RecoverableFile(std::make_unique<KV::RecoverableFileInfo>(10, extents[i].length));
        thread.addJob({extents[i]}, file, writer);
    }
    std::vector<Outcome> outcomes;
    // If the thread hangs, the loop ends with fewer outcomes than extents. Callers therefore check
    // the size before they index into the list.
    const auto deadline = std::chrono::steady_clock::now() + KvTest::kHangLimit;
    while (outcomes.size() < extents.size() && std::chrono::steady_clock::now() < deadline) {
        KV::RecoverableFile* file = nullptr;
        KV::FileWriter* writer = nullptr;
        bool failed = false;
        if (!thread.getResult(file, writer, failed, 20))
            continue;
        delete file;
        // The cast holds because no other kind of writer was added to this thread.
        outcomes.push_back({failed, std::unique_ptr<CountingFileWriter>(static_cast<CountingFileWriter*>(writer))});
    }
    thread.stop();
    return outcomes;
}

TEST(WriterFileCopy, ExtentsComeOutByteForByteWhetherCopiedInPartOrWholeOrNotAtAll)
{
    TempFolder folder("writercopy");
    // Not a multiple of the 512-byte blocks: the last block reads as zeros past the end.
    const std::vector<std::uint8_t> image = patternBytes(3 * 1024 * 1024 + 300);
    {
        std::ofstream out(folder / "image.img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Files::File file(folder / "image.img");
    ASSERT_TRUE(file.open(false));
    Devices::Linux::ImageBlockReader reader(file, image.size(), 512, 512, 0, 0);
    // The image has 3146028 bytes, so the block count rounds up to 6145 and the padded size is
    // 3146240, which is 212 bytes past the end of the file.
    const std::uint64_t padded = reader.getBlockCount() * 512;

    struct Case {
        const char* name;
        KV::WriterExtent extent;
        std::uint64_t copyLimit;   // what the writer lets the kernel copy
        std::uint64_t wantCopied;  // bytes that come by copy
    };
    const std::uint64_t large = 1024 * 1024 + 4321;
    // The large extent has 1052897 bytes. When the copy stops at 300000, the other 752897 must
    // come through the cache. The last case starts at 2093343 and ends at the padded end: the
    // kernel can copy 1052685 bytes that exist in the file, and the remaining 212 zeros are
    // written.
    const std::vector<Case> cases = {
        {"whole copy", {1000, large}, UINT64_MAX, large},
        {"writer declines", {1000, large}, 0, 0},
        {"copy stops halfway", {1000, large}, 300000, 300000},
        {"below a chunk: through the cache", {5000, 100000}, UINT64_MAX, 0},
        {"to the padded end: zeros after the file", {padded - large, large}, UINT64_MAX, large - (padded - image.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to out0, so each gets a folder of its own.
        TempFolder outputs("writercopyout");
        auto outcomes = runJobs(reader, 0, {c.extent}, outputs, c.copyLimit);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].failed);
        EXPECT_EQ(outcomes[0].writer->copied, c.wantCopied);
        // The two counts must add up to the extent, which rules out a gap or an overlap where the
        // copy hands over to the cache.
        EXPECT_EQ(outcomes[0].writer->copied + outcomes[0].writer->written, c.extent.length);
        std::vector<std::uint8_t> expected(c.extent.length, 0);
        // The expected bytes beyond the image stay zero. The subtraction needs an extent that
        // starts inside the image, as every case does.
        const std::uint64_t inFile = std::min<std::uint64_t>(c.extent.length, image.size() - c.extent.offset);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(c.extent.offset), inFile, expected.begin());
        outcomes[0].writer.reset(); // closes nothing more; the file was closed by finish
        EXPECT_EQ(readWhole(outputs / "out0"), expected);
    }
}

TEST(WriterFileCopy, AfterADeclinedCopyTheNextFilesAreWrittenThroughTheCache)
{
    TempFolder folder("writercopy");
    const std::vector<std::uint8_t> image = patternBytes(2 * 1024 * 1024);
    {
        std::ofstream out(folder / "image.img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Files::File file(folder / "image.img");
    ASSERT_TRUE(file.open(false));
    Devices::Linux::ImageBlockReader reader(file, image.size(), 512, 512, 0, 0);
    // Both jobs go through one writer thread, because the point is what the thread remembers from
    // the first to the second.
    const std::vector<KV::WriterExtent> extents = {{0, 600000}, {700000, 600000}};
    auto outcomes = runJobs(reader, 0, extents, folder, 0);
    ASSERT_EQ(outcomes.size(), 2u);
    // The first writer is asked once and copies nothing; after that the thread stops offering the
    // copy, so the second writer isn't asked at all.
    EXPECT_EQ(outcomes[0].writer->copyCalls, 1);
    EXPECT_EQ(outcomes[1].writer->copyCalls, 0);
    EXPECT_EQ(readWhole(folder / "out1"), std::vector<std::uint8_t>(image.begin() + 700000, image.begin() + 1300000));
}

TEST(WriterFileCopy, ABlockRangeCopiesFromItsOwnPlaceInTheImage)
{
    TempFolder folder("writercopy");
    const std::vector<std::uint8_t> image = patternBytes(4 * 1024 * 1024);
    {
        std::ofstream out(folder / "image.img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Files::File file(folder / "image.img");
    ASSERT_TRUE(file.open(false));
    // The image itself starts 4096 bytes into the file; the range from native block 16.
    Devices::Linux::ImageBlockReader reader(file, image.size(), 512, 512, 4096, 0);
    Utils::SubsetBlockReader subset(reader, 4096, 16, 16 + 8 * 512);
    // Extents are given in the image's bytes while the subset counts from its own start, so the
    // base of 8192 is taken off before reading: offset 18192 becomes 10000 in the subset.
    const std::uint64_t base = 16 * 512;
    const KV::WriterExtent extent{base + 10000, 1024 * 1024};
    auto outcomes = runJobs(subset, base, {extent}, folder, UINT64_MAX);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].failed);
    EXPECT_EQ(outcomes[0].writer->copied, extent.length);
    // The pattern covers the whole file, so the image's own start is added back: 4096 + 18192 =
    // 22288. Leaving out either the subset's start or the image's start would give other bytes.
    const auto first = static_cast<std::ptrdiff_t>(4096 + extent.offset);
    EXPECT_EQ(readWhole(folder / "out0"),
              std::vector<std::uint8_t>(image.begin() + first, image.begin() + first + extent.length));
}

} // namespace
