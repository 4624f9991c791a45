/*
 * Exercises stream copying and the path helpers for files and folders. The copy tests use two
 * small fakes, an input that logs request sizes and an output with a limited capacity, to pin down
 * piece sizes and short writes, then repeat the failures with real files on full devices. The path
 * tests build a temporary folder, call a helper and check the result on disk. Some of them change
 * the umask, the working directory or TMPDIR, which belong to the whole process, and put the old
 * value back before they end.
 */
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Utils;

namespace {

// An input of a given length that records the sizes it was asked for.
class CountingInput : public SequentialInStream {
public:
    explicit CountingInput(std::uint64_t length) : m_left(length) {}
    bool hasMoreData() override { return m_left > 0; }
    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        // The minimum is taken in 64 bits, so a remaining length above 4 GiB is not cut before it
        // is compared with count.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_left));
        std::memset(buffer, 'r', n);
        m_left -= n;
        // Both lists grow on each call, including one that delivers nothing, so a needless extra
        // read would show up as an extra element.
        asked.push_back(count);
        given.push_back(n);
        return n;
    }
    std::uint32_t skip(std::uint32_t) override { return 0; }

    std::vector<std::uint32_t> asked, given;

private:
    std::uint64_t m_left;
};

// An output that takes at most `capacity` bytes, then accepts only part of a write.
class LimitedOutput : public SequentialOutStream {
public:
    explicit LimitedOutput(std::uint64_t capacity, bool writable = true) : m_capacity(capacity), m_writable(writable) {}
    std::uint32_t write(const void*, std::uint32_t count) override
    {
        // received grows by no more than the room left, so the subtraction cannot wrap below zero.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_capacity - received));
        received += n;
        ++calls;
        return n;
    }
    bool isWritable() override { return m_writable; }

    std::uint64_t received = 0;
    int calls = 0;

private:
    std::uint64_t m_capacity;
    bool m_writable;
};

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(CopyStream, CopiesInPiecesAndStopsAtTheEndOfTheInput)
{
    CountingInput input(5000);
    LimitedOutput output(~0ull);
    // The limit of 10000 is above what the input holds, so the end of the input has to stop the
    // copy.
    EXPECT_EQ(copyStream(output, input, 10000), 5000u);
    // Pieces are at most 4096 bytes: 5000 = 4096 + 904.
    EXPECT_EQ(input.given, (std::vector<std::uint32_t>{4096, 904}));
    EXPECT_EQ(output.received, 5000u);

    CountingInput exact(8192);
    LimitedOutput all(~0ull);
    EXPECT_EQ(copyStream(all, exact, 8192), 8192u);
    // When the limit is reached exactly, no third read is made to look for more data.
    EXPECT_EQ(exact.asked, (std::vector<std::uint32_t>{4096, 4096}));

    CountingInput some(100000);
    LimitedOutput part(~0ull);
    EXPECT_EQ(copyStream(part, some, 5000), 5000u);
    // The second request is cut to 5000 - 4096 = 904, so the input is not consumed beyond the
    // limit and a caller can go on reading from it.
    EXPECT_EQ(some.asked, (std::vector<std::uint32_t>{4096, 904}));
}

TEST(CopyStream, CopiesNothingIntoAnOutputThatIsNotWritable)
{
    CountingInput input(5000);
    LimitedOutput output(~0ull, false);
    EXPECT_EQ(copyStream(output, input, 5000), 0u);
    // The output is checked before the first read; otherwise the input would lose data that had
    // nowhere to go.
    EXPECT_TRUE(input.asked.empty());
}

TEST(CopyStream, AShortWriteEndsTheCopyWithTheBytesWritten)
{
    CountingInput input(100000);
    LimitedOutput output(10000);
    EXPECT_EQ(copyStream(output, input, 100000), 10000u);
    // 4096 + 4096 + 1808 of the third piece: nothing more is read or written after it.
    EXPECT_EQ(output.calls, 3);
    // Three reads took 12288 bytes from the input while 10000 were written. The result counts
    // bytes written, so after a short write it can be less than the input has advanced.
    EXPECT_EQ(input.asked.size(), 3u);
}

TEST(CopyStream, IntoAFullDeviceCopiesNothing)
{
    KvTest::TempFolder folder;
    const std::string source = folder / "source.bin";
    writeText(source, std::string(20000, 's'));
    Files::File in(source);
    ASSERT_TRUE(in.open(false));
    // This Linux device can be opened for writing, but writes to it fail with ENOSPC.
    Files::File out("/dev/full");
    if (!out.open(true))
        GTEST_SKIP() << "/dev/full cannot be opened";
    EXPECT_EQ(copyStream(out, in, 20000), 0u);
}

TEST(CopyStream, IntoAFullFileSystemReturnsTheShortCount)
{
    // The source is 2 MiB and the disk 1 MiB, so the copy must run out of space part of the way
    // through. The test is skipped where the small disk cannot be mounted.
    KvTest::SmallTmpfs disk("1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    KvTest::TempFolder folder;
    const std::string source = folder / "source.bin";
    // 2 MiB of random data made by the system, not by the code under test.
    const std::string command = "head -c 2097152 /dev/urandom > '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Files::File in(source);
    ASSERT_TRUE(in.open(false));
    Files::File out(disk.path() + "/copy.bin");
    ASSERT_TRUE(out.createNew());
    const std::uint64_t copied = copyStream(out, in, 2097152);
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, 2097152u);
    // The short count alone does not say why the copy ended; the reason stays in the output's last
    // error.
    EXPECT_EQ(out.getLastError(), ENOSPC);
    EXPECT_EQ(out.getSize(), copied);

    // What was reported copied is really there, byte for byte.
    out.close();
    std::ifstream a(source, std::ios::binary), b(disk.path() + "/copy.bin", std::ios::binary);
    // Only the first `copied` bytes are compared, since the rest of the source never reached the
    // disk.
    std::string original(copied, '\0'), copy(copied, '\0');
    a.read(original.data(), static_cast<std::streamsize>(copied));
    b.read(copy.data(), static_cast<std::streamsize>(copied));
    EXPECT_TRUE(original == copy);
}

TEST(FileSystemUtils, ExistenceQueriesTellFilesFoldersAndMissingPaths)
{
    KvTest::TempFolder folder;
    const std::string file = folder / "file.bin";
    writeText(file, std::string(1234, 'f'));
    ASSERT_EQ(::symlink(file.c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);

    struct Case {
        std::string path;
        bool exists, directory;
        std::uint64_t size;
    };
    // Links are followed: one to the file counts as that file with its size, and a dangling one as
    // missing. fileExists is false for a folder, and a folder's size is 0. The 5000-character name
    // is longer than Linux allows for one name and must simply count as missing.
    const Case table[] = {
        {file, true, false, 1234},
        {folder.path(), false, true, 0},
        {folder / "link", true, false, 1234},
        {folder / "missing", false, false, 0},
        {folder / "dangling", false, false, 0},
        {file + "/below-a-file", false, false, 0},
        {folder / std::string(5000, 'n'), false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : table) {
        EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(getFileSize(c.path), c.size) << c.path;
    }
}

TEST(FileSystemUtils, CreateDirectoriesMakesEveryMissingLevel)
{
    KvTest::TempFolder folder;
    // The doubled and the trailing slash must not be taken for empty folder names.
    const std::string deep = folder / "x//y/z/";
    EXPECT_TRUE(createDirectories(deep));
    EXPECT_TRUE(isDirectory(folder / "x"));
    EXPECT_TRUE(isDirectory(folder / "x/y/z"));
    // Again: everything exists already.
    EXPECT_TRUE(createDirectories(folder / "x/y/z"));
    // Relative paths work too.
    const std::string previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. The check that follows is an EXPECT, not
    // an ASSERT, so a failure still reaches the line that restores it.
    std::filesystem::current_path(folder.path());
    EXPECT_TRUE(createDirectories("rel/a/b"));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(isDirectory(folder / "rel/a/b"));
}

// A numbered folder is always a new one: a name taken by anything (a folder, a file, a link
// to a folder elsewhere) gets the next number and is left as it was, and the folder made
// takes the user's mode for a new folder, whatever the umask.
TEST(FileSystemUtils, ANumberedFolderIsANewOneWithTheUsersMode)
{
    KvTest::TempFolder folder;
    const std::string elsewhere = folder / "elsewhere";
    ASSERT_TRUE(createDirectory(elsewhere));
    // These three entries take the plain name and numbers 2 and 3 with a folder, a file and a
    // link, so the first free name is "run (4)".
    ASSERT_TRUE(createDirectory(folder / "run"));
    writeText(folder / "run (2)", "a file");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder / "run (3)").c_str()), 0);
    const Utils::UniqueFd parent(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent.valid());

    struct Case {
        mode_t umask;
        const char* expected;
    };
    // Each round leaves its folder in place, so the next one gets the following number. The
    // expected modes are 0777 without the umask bits: 022 gives 0755, 077 gives 0700 and 002 gives
    // 0775.
    for (const Case& test : {Case{022, "run (4)"}, Case{077, "run (5)"}, Case{002, "run (6)"}}) {
        // The umask is restored right after the call and before the first ASSERT, so a failing
        // check cannot leave it changed for later tests.
        const mode_t previous = ::umask(test.umask);
        std::string given;
        const Utils::UniqueFd made = makeNumberedFolder(parent.get(), "run", 6, given);
        ::umask(previous);
        ASSERT_TRUE(made.valid()) << std::strerror(errno);
        EXPECT_EQ(given, test.expected);
        struct stat info {};
        // The mode is read through the returned descriptor, which also proves that it refers to
        // the new folder itself.
        ASSERT_EQ(::fstat(made.get(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0777u & ~test.umask) << given;
    }
    std::string given;
    // The limit of 6 is the highest number tried. All names up to "run (6)" are taken by now, so
    // the call fails and leaves the name empty.
    EXPECT_FALSE(makeNumberedFolder(parent.get(), "run", 6, given).valid());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(given.empty());
    // Had the link "run (3)" been followed, something could have been made in its target.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(fileExists(folder / "run (2)"));
}

TEST(FileSystemUtils, CreateDirectoriesStopsAtAFileInTheWay)
{
    KvTest::TempFolder folder;
    writeText(folder / "x", "I am a file");
    // A file cannot serve as a parent, so creation stops at "x", and the file must survive the
    // attempt.
    EXPECT_FALSE(createDirectories(folder / "x/y/z"));
    EXPECT_FALSE(isDirectory(folder / "x/y"));
    EXPECT_TRUE(fileExists(folder / "x"));

    EXPECT_TRUE(createDirectory(folder / "single"));
    // Unlike createDirectories, the single form fails when the folder exists already, so a true
    // result means that this call made it.
    EXPECT_FALSE(createDirectory(folder / "single"));
    // It makes one level only and does not add the missing parent "no".
    EXPECT_FALSE(createDirectory(folder / "no/parent"));
}

TEST(FileSystemUtils, RemoveDirectoryOnlyWhenEmptyAndDeleteFileOnlyForFiles)
{
    KvTest::TempFolder folder;
    ASSERT_TRUE(createDirectories(folder / "d/inner"));
    // "d" still holds "inner"; removal is not recursive, so folders have to be removed from the
    // inside out.
    EXPECT_FALSE(removeDirectory(folder / "d"));
    EXPECT_FALSE(deleteFile(folder / "d/inner"));
    EXPECT_TRUE(removeDirectory(folder / "d/inner"));
    EXPECT_TRUE(removeDirectory(folder / "d"));
    EXPECT_FALSE(removeDirectory(folder / "d"));

    writeText(folder / "f", "x");
    EXPECT_FALSE(removeDirectory(folder / "f"));
    EXPECT_TRUE(deleteFile(folder / "f"));
    EXPECT_FALSE(deleteFile(folder / "f"));
}

TEST(FileSystemUtils, WideFormsActOnTheUtf8NameAndRefuseBrokenUtf16)
{
    KvTest::TempFolder folder;
    const std::u16string wideFolder(folder.path().begin(), folder.path().end());
    const std::u16string deep = wideFolder + u"/\u00C4rger/\u65E5\u672C";
    EXPECT_TRUE(createDirectories(deep));
    EXPECT_TRUE(isDirectory(folder / "\xC3\x84rger/\xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_FALSE(fileExists(deep));
    // Only the last level goes away, so the single-level createDirectory below still finds its
    // parent.
    EXPECT_TRUE(removeDirectory(deep));
    EXPECT_TRUE(createDirectory(deep));

    writeText(folder / "\xC3\xA9t\xC3\xA9", "12345");
    EXPECT_TRUE(fileExists(wideFolder + u"/\u00E9t\u00E9"));
    EXPECT_EQ(getFileSize(wideFolder + u"/\u00E9t\u00E9"), 5u);

    // "x" followed by a lone surrogate must not address the file "x\uFFFD".
    writeText(folder / "x\xEF\xBF\xBD", "keep");
    const std::u16string broken = wideFolder + u"/x" + std::u16string(1, char16_t(0xDC00));
    EXPECT_FALSE(fileExists(broken));
    EXPECT_EQ(getFileSize(broken), 0u);
    EXPECT_FALSE(deleteFile(broken));
    // The broken unit sits in the middle of this path; the whole path is refused, not just the
    // part from that unit on.
    EXPECT_FALSE(createDirectories(broken + u"/y"));
    EXPECT_TRUE(fileExists(folder / "x\xEF\xBF\xBD"));
    EXPECT_TRUE(deleteFile(wideFolder + u"/\u00E9t\u00E9"));
}

TEST(FileSystemUtils, TempFileNamesAreFreshPrivateFiles)
{
    KvTest::TempFolder folder;
    const char* previous = std::getenv("TMPDIR");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", (folder.path() + "//").c_str(), 1);
    // The trailing slashes are removed, so joining a name with one slash gives a clean path.
    EXPECT_EQ(getTempFolder(), folder.path());

    // Refused patterns give an empty string: one without a percent sign has no place for the
    // random part, and one with a slash could lead out of the temporary folder.
    EXPECT_EQ(makeTempFileName("no-percent.tmp"), "");
    EXPECT_EQ(makeTempFileName("../escape%"), "");
    const std::string first = makeTempFileName("kv%.tmp");
    const std::string second = makeTempFileName("kv%.tmp");
    ASSERT_FALSE(first.empty());
    // The same pattern gives different names, so two callers do not share a file.
    EXPECT_NE(first, second);
    // The percent sign is replaced by 16 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(first, std::regex(folder.path() + "/kv[0-9a-f]{16}\\.tmp"))) << first;
    struct stat info {};
    // lstat does not follow links, so a symbolic link under that name would fail the check for a
    // regular file.
    ASSERT_EQ(::lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The file already exists, empty and open to its owner only, when the name is returned. That
    // reserves the name for the caller.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    const std::u16string wide = makeTempFileName(std::u16string(u"w\u00E4%"));
    ASSERT_FALSE(wide.empty());
    EXPECT_TRUE(fileExists(wide));
    EXPECT_EQ(makeTempFileName(std::u16string(u"none")), u"");

    ::setenv("TMPDIR", "relative/dir", 1);
    // A relative TMPDIR would mean a different place after each change of working directory, so it
    // is ignored in favour of /tmp.
    EXPECT_EQ(getTempFolder(), "/tmp");
    // Here previous only tells whether the variable was set at all. An unset variable has to be
    // removed again, not set to an empty string.
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
