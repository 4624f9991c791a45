/*
 * Checks that a file is replaced as a whole or not at all. One helper takes a replacement through
 * begin, write and commit, and the tests then judge the outcome from the folder: the target's
 * bytes tell which version won, and the number of entries tells whether a temporary file is still
 * there. A replacement destroyed before commit must leave the old file as it was.
 */
#include "core/src/AtomicFileReplace.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int entriesIn(const std::string& folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

bool replaceWith(const std::string& path, const std::string& text, bool replaceExisting = true)
{
    Files::AtomicFileReplace replace(path);
    if (!replace.begin())
        return false;
    const auto size = static_cast<std::uint32_t>(text.size());
    if (replace.file().write(text.data(), size) != size)
        return false;
    return replace.commit(replaceExisting);
}

TEST(AtomicFileReplace, ReplacesWhollyAndLeavesNoTemporaryFile)
{
    KvTest::TempFolder folder("atomic");
    const std::string path = folder / "f.txt";
    // The first text is longer than the second, so any of its 100 bytes left behind would show up
    // after "short".
    ASSERT_TRUE(replaceWith(path, std::string(100, 'x')));
    ASSERT_TRUE(replaceWith(path, "short"));
    EXPECT_EQ(contentOf(path), "short");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(AtomicFileReplace, AbandonedOrRefusedReplacementKeepsTheOldFile)
{
    KvTest::TempFolder folder("atomicold");
    const std::string path = folder / "f.txt";
    ASSERT_TRUE(replaceWith(path, "old"));
    {
        Files::AtomicFileReplace replace(path);
        ASSERT_TRUE(replace.begin());
        replace.file().write("new", 3);
        // The old file and the temporary one that begin() made beside it.
        EXPECT_EQ(entriesIn(folder.path()), 2);
    } // no commit
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entriesIn(folder.path()), 1);

    // Without replacing, an existing target stays and the call fails.
    EXPECT_FALSE(replaceWith(path, "new", false));
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entriesIn(folder.path()), 1);
    EXPECT_TRUE(replaceWith(folder / "g.txt", "made", false));
    EXPECT_EQ(contentOf(folder / "g.txt"), "made");

    // With a missing parent folder or an empty path, begin() itself reports the failure.
    EXPECT_FALSE(Files::AtomicFileReplace(folder / "missing/f.txt").begin());
    EXPECT_FALSE(Files::AtomicFileReplace("").begin());
}

} // namespace
