/*
 * Checks directory listing against real folders built in a temporary directory. Each walk has the
 * same shape: construct the iterator on a path, treat an empty name as the end, and call next to
 * advance. The first entry is therefore available straight after construction, without a call to
 * next. A path that cannot be listed looks the same as a finished walk, so the failure cases check
 * for an empty name rather than an error.
 */
#include "core/src/DirectoryIterator.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using Utils::DirectoryIterator;

namespace {

struct Seen {
    bool directory, file, link;
    std::uint64_t size;
    std::string path;
};

// Collects a whole walk into a map keyed by name, so the tests do not depend on the order in which
// the file system returns entries.
std::map<std::string, Seen> listAll(const std::string& folder)
{
    std::map<std::string, Seen> entries;
    for (DirectoryIterator it(folder); !it.getName().empty(); it.next()) {
        // emplace reports false when the key is already there, so an entry delivered twice fails
        // here instead of silently overwriting the first.
        EXPECT_TRUE(entries.emplace(it.getName(), Seen{it.isDirectory(), it.isFile(), it.isReparsePoint(), it.getSize(), it.entryPath()}).second)
            << "listed twice: " << it.getName();
    }
    return entries;
}

} // namespace

TEST(DirectoryIterator, ListsEveryEntryWithItsKindAndPath)
{
    KvTest::TempFolder folder;
    std::ofstream(folder / "photo.jpg", std::ios::binary) << std::string(777, 'p');
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((folder / "sub").c_str(), (folder / "link-to-sub").c_str()), 0);
    // Names are bytes on Linux: a blank, a backslash, a line feed and invalid UTF-8.
    const std::string odd = "odd \\ name\n\xFF";
    std::ofstream(folder / odd) << "x";

    // Both spellings of the folder must give the same entry paths; a separator added blindly would
    // produce a double slash for the second one.
    for (const std::string& given : {folder.path(), folder.path() + "/"}) {
        const auto entries = listAll(given);
        // Four entries made above plus "." and "..", which the iterator does not filter out.
        ASSERT_EQ(entries.size(), 6u) << given;
        EXPECT_TRUE(entries.at(".").directory);
        EXPECT_TRUE(entries.at("..").directory);
        const Seen& photo = entries.at("photo.jpg");
        EXPECT_TRUE(photo.file);
        EXPECT_FALSE(photo.directory);
        EXPECT_FALSE(photo.link);
        EXPECT_EQ(photo.size, 777u);
        EXPECT_EQ(photo.path, folder / "photo.jpg");
        EXPECT_TRUE(entries.at("sub").directory);
        EXPECT_FALSE(entries.at("sub").file);
        // A link to a folder is reported as a link, never as a folder to walk into.
        const Seen& link = entries.at("link-to-sub");
        EXPECT_TRUE(link.link);
        EXPECT_FALSE(link.directory);
        EXPECT_EQ(entries.at(odd).path, folder / odd);
    }
}

TEST(DirectoryIterator, ReportsTheModificationTimeOfEachEntry)
{
    KvTest::TempFolder folder;
    const std::string path = folder / "dated.txt";
    std::ofstream(path) << "x";
    const struct timespec times[2] = {{1262304000, 0}, {1300000000, 123456000}}; // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    for (DirectoryIterator it(folder.path()); !it.getName().empty(); it.next()) {
        if (it.getName() != "dated.txt")
            continue;
        // Times are microseconds since 1970: 1300000000 s and 123456000 ns give 1300000000 *
        // 1000000 + 123456.
        EXPECT_EQ(it.getModificationTime(), 1300000000123456ull);
        EXPECT_EQ(it.getAccessTime(), 1262304000000000ull);
        return;
    }
    FAIL() << "entry not listed";
}

TEST(DirectoryIterator, EmptyPathsMissingFoldersAndFilesListNothing)
{
    KvTest::TempFolder folder;
    std::ofstream(folder / "plain") << "x";
    for (const std::string& path : {std::string(), folder / "missing", folder / "plain"}) {
        DirectoryIterator it(path);
        EXPECT_TRUE(it.getName().empty()) << path;
        EXPECT_EQ(it.entryPath(), "");
        EXPECT_FALSE(it.isDirectory());
        it.next(); // harmless at the end
        EXPECT_TRUE(it.getName().empty());
    }
    EXPECT_EQ(DirectoryIterator("").getDirectoryPath(), "");
    EXPECT_EQ(DirectoryIterator("/x").getDirectoryPath(), "/x/");
}

TEST(DirectoryIterator, WidePathsListTheSameFolder)
{
    KvTest::TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "\xC3\x84").c_str(), 0700), 0);
    std::ofstream(folder / "\xC3\x84/inner.txt") << "x";
    // Copying byte by byte into UTF-16 units is right only while the temporary path is plain
    // ASCII.
    const std::u16string wideFolder(folder.path().begin(), folder.path().end());
    std::set<std::string> names;
    for (DirectoryIterator it(wideFolder + u"/\u00C4"); !it.getName().empty(); it.next())
        names.insert(it.entryPath());
    EXPECT_EQ(names, (std::set<std::string>{folder / "\xC3\x84/.", folder / "\xC3\x84/..", folder / "\xC3\x84/inner.txt"}));
    // A high surrogate with no partner has no UTF-8 form, so the walk must be empty.
    DirectoryIterator broken(wideFolder + u"/" + std::u16string(1, char16_t(0xD800)));
    EXPECT_TRUE(broken.getName().empty());
}

TEST(DirectoryIterator, ListsALargeFolderCompletelyAndCanBeReopened)
{
    KvTest::TempFolder folder;
    for (int i = 0; i < 2000; ++i)
        std::ofstream(folder / ("f" + std::to_string(i))) << "";
    std::set<std::string> names;
    DirectoryIterator it(folder.path());
    for (; !it.getName().empty(); it.next())
        names.insert(it.getName());
    // The 2000 files plus "." and "..".
    EXPECT_EQ(names.size(), 2002u);
    it.next();
    EXPECT_TRUE(it.getName().empty());
    // open restarts an iterator that has already run to its end.
    it.open(folder.path());
    EXPECT_FALSE(it.getName().empty());
}
