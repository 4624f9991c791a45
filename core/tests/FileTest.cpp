/*
 * Pins down the contract of the file class against a real file system: open modes, positions,
 * sizes, locking, failures and path encoding. A File is bound to a path when constructed but
 * touches the disk only once open, create or createNew is called, and it must be closed before any
 * of these succeeds again. Operations report failure through a zero count, false or the invalid
 * position, and leave an errno value in the last error, which ErrorMap turns into a general result
 * code. Disk contents are mostly checked with plain streams and system calls, so the class does
 * not vouch for itself.
 */
#include "core/src/ErrorMap.h"
#include "core/src/File.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Files::File;
using Utils::ErrorMap;
using Utils::RandomAccessStream;

namespace {

// The marker that position, size and seek calls return on failure. It is needed because 0 is a
// valid answer for all three.
constexpr std::uint64_t kInvalid = RandomAccessStream::kInvalidPosition;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces build the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string here.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Repeats the alphabet, so a byte's value tells its offset modulo 26: offset 990 holds 'c', since
// 990 = 38 * 26 + 2.
std::string bytes(std::size_t count)
{
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

} // namespace

TEST(File, OperationsWithoutAnOpenFileFailWithInvalidParameter)
{
    KvTest::TempFolder folder;
    File file(folder / "never-opened");
    char buffer[4];
    EXPECT_EQ(file.read(buffer, 4), 0u);
    EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resInvalidParameter);
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_EQ(file.getLastError(), EINVAL);
    EXPECT_EQ(file.getPosition(), kInvalid);
    EXPECT_EQ(file.getSize(), kInvalid);
    EXPECT_EQ(file.seek(0, RandomAccessStream::seekBegin), kInvalid);
    EXPECT_FALSE(file.setSize(10));
    EXPECT_FALSE(file.hasMoreData());
    EXPECT_FALSE(file.isWritable());
    // The two queries above answer false without an open file, and the error is still the invalid
    // parameter one.
    EXPECT_EQ(file.getLastError(), EINVAL);

    // close on a closed file: false with "not found".
    EXPECT_FALSE(file.close());
    EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resNotFound);
}

TEST(File, OpenOfAMissingFileGivesNotFoundAndCreatesNothing)
{
    KvTest::TempFolder folder;
    File file(folder / "missing");
    EXPECT_FALSE(file.open(false));
    EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resNotFound);
    // Opening for writing does not create the file either; that is left to create and createNew.
    EXPECT_FALSE(file.open(true));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(::access((folder / "missing").c_str(), F_OK), -1);
    EXPECT_EQ(file.getPathUtf8(), folder / "missing");
}

TEST(File, CreateWhileOpenIsRefusedAndKeepsTheOpenFile)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "data.bin";
    File file(path);
    ASSERT_TRUE(file.create(false)) << file.getLastError();
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_TRUE(file.isWritable());
    ASSERT_EQ(file.write("hello", 5), 5u);

    // An object holds one open file at a time. If a second create went through, it would truncate
    // the data just written.
    EXPECT_FALSE(file.create(false));
    EXPECT_EQ(file.getLastError(), EINVAL);
    EXPECT_FALSE(file.open(false));
    EXPECT_FALSE(file.createNew());
    EXPECT_EQ(file.getLastError(), EINVAL);

    // Still the same handle: the content survives and writing continues where it was.
    ASSERT_EQ(file.write(" world", 6), 6u);
    // 5 bytes from before the refused calls plus 6 after them: the position was not reset.
    EXPECT_EQ(file.getSize(), 11u);

    // deleteFile is refused while open, and the file stays.
    EXPECT_FALSE(file.deleteFile());
    EXPECT_EQ(file.getLastError(), EINVAL);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(file.getLastError(), 0);
    // Writability belongs to the open handle, not to the path, so it ends with close.
    EXPECT_FALSE(file.isWritable());
    EXPECT_EQ(readText(path), "hello world");

    // A closed object opens again; then the file can be deleted once closed.
    ASSERT_TRUE(file.open(false));
    EXPECT_FALSE(file.isWritable());
    EXPECT_EQ(file.write("x", 1), 0u);
    // The exact error of a write to a read-only handle is left open; callers may rely only on its
    // being non-zero.
    EXPECT_NE(file.getLastError(), 0);
    file.close();
    EXPECT_TRUE(file.deleteFile());
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    // Deleting twice is an error, so true means that this call removed the file.
    EXPECT_FALSE(file.deleteFile());
    EXPECT_EQ(file.getLastError(), ENOENT);
}

TEST(File, CreateTruncatesAnExistingFileAndTheDestructorNeverDeletes)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "old.txt";
    writeText(path, "previous content");
    {
        File file(path);
        ASSERT_TRUE(file.create(true));
        // The old content is gone as soon as create returns, before the first write.
        EXPECT_EQ(file.getSize(), 0u);
        // The block ends without a close call, so the destructor has to close the file for the
        // check below to see "new".
        EXPECT_EQ(file.write("new", 3), 3u);
    }
    EXPECT_EQ(readText(path), "new");
}

TEST(File, ReadAtTheEndReturnsWhatIsLeftThenZeroWithoutError)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "end.bin";
    writeText(path, bytes(1000));
    File file(path);
    ASSERT_TRUE(file.open(false));
    EXPECT_TRUE(file.hasMoreData());
    // 10 bytes before the end of 1000 is position 990, so the read of 100 below can get only 10.
    ASSERT_EQ(file.seek(-10, RandomAccessStream::seekEnd), 990u);
    char buffer[100];
    EXPECT_EQ(file.read(buffer, 100), 10u);
    EXPECT_EQ(std::string(buffer, 10), bytes(1000).substr(990));
    EXPECT_EQ(file.getLastError(), 0);
    // The end of the file is not an error. Callers recognise it by the short or zero count while
    // the last error stays 0.
    EXPECT_EQ(file.read(buffer, 100), 0u);
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_FALSE(file.hasMoreData());
    EXPECT_TRUE(file.rewind());
    EXPECT_EQ(file.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(File, SeekRejectsUnknownOriginsAndPositionsBeforeTheStart)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "seek.bin";
    writeText(path, bytes(500));
    File file(path);
    ASSERT_TRUE(file.open(false));
    ASSERT_EQ(file.seek(100, RandomAccessStream::seekBegin), 100u);
    // An origin that is not one of the known constants is refused instead of being treated as some
    // default.
    EXPECT_EQ(file.seek(0, 3), kInvalid);
    EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resInvalidParameter);
    EXPECT_EQ(file.seek(0, -1), kInvalid);
    EXPECT_EQ(file.seek(-1, RandomAccessStream::seekBegin), kInvalid);
    EXPECT_EQ(file.getLastError(), EINVAL);
    // A refused seek leaves the position alone.
    EXPECT_EQ(file.getPosition(), 100u);
    // A successful call clears the error of the earlier failed one, so the last error describes
    // the latest operation only.
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_EQ(file.seek(50, RandomAccessStream::seekCurrent), 150u);
    // 500 - 500 = 0 is the lowest position allowed, while the -1 above was refused.
    EXPECT_EQ(file.seek(-500, RandomAccessStream::seekEnd), 0u);
    EXPECT_TRUE(file.rewind());
}

TEST(File, SkipPastTheEndOnlyMovesThePosition)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "skip.bin";
    writeText(path, bytes(500));
    File file(path);
    ASSERT_TRUE(file.open(false));
    // The result is the full 1000 although the file has 500 bytes, so skip's count does not prove
    // that the data was there.
    EXPECT_EQ(file.skip(1000), 1000u);
    EXPECT_EQ(file.getPosition(), 1000u);
    EXPECT_EQ(file.getSize(), 500u);
    // With the position beyond the size there is nothing left, and the comparison must not wrap
    // into a huge remainder.
    EXPECT_FALSE(file.hasMoreData());
    char buffer[10];
    EXPECT_EQ(file.read(buffer, 10), 0u);
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_TRUE(file.rewind());
    EXPECT_TRUE(file.hasMoreData());
}

TEST(File, SetSizeGrowsWithZerosAndCutsAndLeavesThePositionThere)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "size.bin";
    File file(path);
    ASSERT_TRUE(file.create(false));
    ASSERT_EQ(file.write("0123456789", 10), 10u);

    ASSERT_TRUE(file.setSize(4096));
    EXPECT_EQ(file.getSize(), 4096u);
    // setSize moves the position to the new end, from 10 to 4096 here. Code that wants to continue
    // at the old place must seek back.
    EXPECT_EQ(file.getPosition(), 4096u);
    ASSERT_TRUE(file.setSize(4));
    EXPECT_EQ(file.getSize(), 4u);
    EXPECT_EQ(file.getPosition(), 4u);
    // Growing again from 4 to 8 must give zero bytes, not the digits 4 to 7 that were cut off.
    ASSERT_TRUE(file.setSize(8));
    file.close();
    // The length is passed explicitly, because without it the string would end at the first zero
    // byte.
    EXPECT_EQ(readText(path), std::string("0123\0\0\0\0", 8));

    // A read-only file cannot change its size.
    ASSERT_TRUE(file.open(false));
    EXPECT_FALSE(file.setSize(2));
    EXPECT_NE(file.getLastError(), 0);
    EXPECT_EQ(file.getSize(), 8u);
}

TEST(File, SparseFileOfFourGibibytesLessOneReportsItsSize)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "sparse.img";
    // Made by coreutils, not by the class under test.
    const std::string command = "truncate -s 4294967295 '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    File file(path);
    ASSERT_TRUE(file.open(false));
    // All 32 low bits are set, which a 32-bit interface could mistake for an error value of -1.
    // Hence the checks that the last error stays 0.
    EXPECT_EQ(file.getSize(), 0xFFFFFFFFull);
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_EQ(file.seek(0, RandomAccessStream::seekEnd), 0xFFFFFFFFull);
    EXPECT_EQ(file.getPosition(), 0xFFFFFFFFull);
    EXPECT_EQ(file.getLastError(), 0);
    EXPECT_EQ(file.seek(-1, RandomAccessStream::seekCurrent), 0xFFFFFFFEull);
    char byte = 'x';
    // Reads the last byte of the file. It lies in a hole, so it comes back as zero, and the
    // position then stands at the end.
    EXPECT_EQ(file.read(&byte, 1), 1u);
    EXPECT_EQ(byte, '\0');
    EXPECT_FALSE(file.hasMoreData());

    // And past 4 GiB through the class itself.
    File grown(folder / "grown.img");
    ASSERT_TRUE(grown.create(false));
    // 4 GiB plus one byte. setSize leaves the position at this end, so the single byte written
    // next makes the size 0x100000002.
    ASSERT_TRUE(grown.setSize(0x100000001ull));
    EXPECT_EQ(grown.getSize(), 0x100000001ull);
    EXPECT_EQ(grown.write("z", 1), 1u);
    EXPECT_EQ(grown.getSize(), 0x100000002ull);
}

TEST(File, WriteToAFullDeviceReportsOutOfSpace)
{
    File full("/dev/full");
    // Opened, not created, since the device exists already. Writing to it fails with ENOSPC.
    if (!full.open(true))
        GTEST_SKIP() << "/dev/full cannot be opened: errno " << full.getLastError();
    const std::string data = bytes(8192);
    EXPECT_EQ(full.write(data.data(), static_cast<std::uint32_t>(data.size())), 0u);
    EXPECT_EQ(full.getLastError(), ENOSPC);
    EXPECT_EQ(ErrorMap::mapOSError(full.getLastError()), Utils::resOutOfSpace);
}

TEST(File, WriteStopsAtAFullFileSystemWithTheCountWritten)
{
    // 256 KiB into a 64 KiB disk, so the write must fit in part.
    KvTest::SmallTmpfs disk("64k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    File file(disk.path() + "/big.bin");
    ASSERT_TRUE(file.createNew());
    const std::string data = bytes(256 * 1024);
    const std::uint32_t written = file.write(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    // A short count comes together with an error. The bytes that fitted are reported and the
    // reason for stopping is not lost.
    EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resOutOfSpace);
    // The size on disk agrees with the reported count, so a caller can resume or cut the file from
    // there.
    EXPECT_EQ(file.getSize(), written);

    // Reserving more than the disk holds fails at once.
    File other(disk.path() + "/reserved.bin");
    ASSERT_TRUE(other.createNew());
    // Asks for 1 MiB. A failure here lets a caller learn of the lack of space before writing any
    // data.
    EXPECT_FALSE(other.allocate(1024 * 1024));
    EXPECT_EQ(ErrorMap::mapOSError(other.getLastError()), Utils::resOutOfSpace);
}

TEST(File, AllocateReservesSpaceWithoutMovingThePosition)
{
    KvTest::TempFolder folder;
    File file(folder / "reserved.bin");
    ASSERT_TRUE(file.createNew());
    ASSERT_EQ(file.write("abc", 3), 3u);
    ASSERT_TRUE(file.allocate(1 << 20));
    // Unlike setSize, allocate grows the file but leaves the position at 3, so writing can go on
    // after "abc".
    EXPECT_EQ(file.getSize(), 1u << 20);
    EXPECT_EQ(file.getPosition(), 3u);
    // Zero bytes is a valid request that succeeds and does not shrink the file.
    EXPECT_TRUE(file.allocate(0));
    EXPECT_TRUE(file.sync());
    EXPECT_EQ(file.getSize(), 1u << 20);
}

TEST(File, CreateNewNeverReplacesOrFollowsAnything)
{
    KvTest::TempFolder folder;
    const std::string existing = folder / "existing.txt";
    const std::string target = folder / "target.txt";
    const std::string link = folder / "link";
    const std::string dangling = folder / "dangling";
    writeText(existing, "keep me");
    writeText(target, "target");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), dangling.c_str()), 0);

    // Four ways for a name to be taken: a file, a link to a file, a link to nothing and a folder.
    // All must give the same "already exists" result.
    for (const std::string& path : {existing, link, dangling, folder.path()}) {
        File file(path);
        EXPECT_FALSE(file.createNew()) << path;
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(ErrorMap::mapOSError(file.getLastError()), Utils::resAlreadyExists) << path;
    }
    EXPECT_EQ(readText(existing), "keep me");
    EXPECT_EQ(readText(target), "target");
    // Following the dangling link would have created its target, so the target must still be
    // missing.
    EXPECT_EQ(::access((folder / "nowhere").c_str(), F_OK), -1);

    const std::string fresh = folder / "fresh.bin";
    File file(fresh);
    ASSERT_TRUE(file.createNew());
    EXPECT_TRUE(file.isWritable());
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // Owner-only permissions, in contrast to a mode that would let other users read a fresh file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(File, OpenRefusesDirectoriesAndDoesNotHangOnAFifo)
{
    KvTest::TempFolder folder;
    File directory(folder.path());
    // Linux lets open(2) succeed on a folder for reading, so the class has to detect this case
    // itself.
    EXPECT_FALSE(directory.open(false));
    EXPECT_EQ(directory.getLastError(), EISDIR);
    EXPECT_FALSE(directory.create(false));
    EXPECT_EQ(directory.getLastError(), EISDIR);
    EXPECT_FALSE(directory.isOpen());

    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs in another thread so that a blocking open shows up as a timeout with a clear message.
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    auto opened = std::async(std::launch::async, [&] {
        File file(fifo);
        const bool ok = file.open(false);
        char buffer[8];
        // No writer: the end of the data at once.
        const std::uint32_t got = ok ? file.read(buffer, sizeof buffer) : 99;
        // A failed open gives 99, which cannot be confused with the 0 expected from a read at the
        // end of the data.
        return std::make_pair(ok, got);
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "open blocked on a FIFO";
    const auto [ok, got] = opened.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, 0u);
}

TEST(File, ReadCollectsShortReadsUntilTheCountArrives)
{
    KvTest::TempFolder folder;
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer opens the FIFO in blocking mode (so it waits for the reader) and
    // delivers the data in three pieces with pauses, so every read(2) returns short.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        // The pieces are 6, 7 and 5 bytes long, 18 in total, which is the count the reader asks
        // for.
        for (const char* piece : {"first-", "second-", "third"}) {
            [[maybe_unused]] ssize_t ignored = ::write(fd, piece, std::strlen(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
    });
    File file(fifo);
    // The FIFO has a writer once the writer's open returns; opening with a reader present
    // lets it proceed. Retry until its open has happened.
    ASSERT_TRUE(file.open(false));
    char buffer[64] = {};
    std::uint32_t got = 0;
    // A FIFO that has no writer yet reads as 0 bytes, so that result is retried for up to 200 * 10
    // ms. The loop ends at the first non-zero count, so one read call has to gather all 18 bytes
    // itself; a partial result fails the checks below.
    for (int attempt = 0; attempt < 200 && got == 0; ++attempt) {
        got = file.read(buffer, 18);
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A joinable std::thread must be joined before it is destroyed, so this comes before the
    // checks.
    writer.join();
    EXPECT_EQ(got, 18u);
    EXPECT_EQ(std::string(buffer, got), "first-second-third");
}

TEST(File, ExclusiveCreateExcludesOurOtherFileObjects)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "locked.bin";
    File owner(path);
    ASSERT_TRUE(owner.create(true));
    ASSERT_EQ(owner.write("owned", 5), 5u);

    File reader(path);
    // The exclusion must work between objects of one process. Traditional POSIX record locks
    // belong to the process and would not conflict here.
    EXPECT_FALSE(reader.open(false));
    EXPECT_EQ(ErrorMap::mapOSError(reader.getLastError()), Utils::resSharingViolation);
    File other(path);
    EXPECT_FALSE(other.create(true));
    EXPECT_EQ(ErrorMap::mapOSError(other.getLastError()), Utils::resSharingViolation);
    // Asking for a shared create does not help: the owner's exclusive hold refuses that as well.
    EXPECT_FALSE(other.create(false));
    // The refused creates did not truncate the owner's file.
    EXPECT_EQ(owner.getSize(), 5u);

    // Closing gives up the exclusive hold, so the same reader object that was refused above can
    // now open the file.
    owner.close();
    ASSERT_TRUE(reader.open(false));
    File second(path);
    EXPECT_TRUE(second.open(true)); // shared opens coexist
    // The rule also works the other way round: existing shared opens keep an exclusive create out.
    EXPECT_FALSE(other.create(true));
}

TEST(File, WidePathsAreUtf8OnDiskAndBrokenOnesNameNothing)
{
    KvTest::TempFolder folder;
    const std::u16string wideFolder(folder.path().begin(), folder.path().end());
    File file(wideFolder + u"/Gr\u00FC\u00DFe \u20AC \U0001F600.txt");
    // The literals are split before the "e" because it is a hex digit and would otherwise become
    // part of the \x9F escape. The last character takes two UTF-16 units but a single four-byte
    // UTF-8 sequence.
    EXPECT_EQ(file.getPathUtf8(), folder / "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80.txt");
    ASSERT_TRUE(file.create(false));
    file.close();
    EXPECT_EQ(::access((folder / "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80.txt").c_str(), F_OK), 0);

    // A lone surrogate would otherwise become U+FFFD and address this other file.
    const std::string lookalike = folder / "a\xEF\xBF\xBD";
    writeText(lookalike, "not yours");
    File broken(wideFolder + u"/a" + std::u16string(1, char16_t(0xD800)));
    EXPECT_FALSE(broken.open(false));
    EXPECT_EQ(broken.getLastError(), EINVAL);
    EXPECT_FALSE(broken.create(false));
    EXPECT_FALSE(broken.createNew());
    // Deleting is refused like opening and creating; acting on a substituted name would have
    // removed the lookalike.
    EXPECT_FALSE(broken.deleteFile());
    EXPECT_EQ(broken.getLastError(), EINVAL);
    EXPECT_EQ(readText(lookalike), "not yours");
}
