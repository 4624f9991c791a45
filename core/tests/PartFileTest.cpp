// A file written then named: it takes its name and its mode only when kept, stays locked
// against every clean-up until then (also once its writer closed its own descriptor), and
// leaves nothing behind when it is discarded, dropped, refused its name or handed over.

#include "core/src/PartFile.h"

#include "core/src/HeldFolder.h"
#include "core/src/PartFileLock.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The one name in the folder that is a part file's.
std::string partNameIn(const std::string& folder)
{
    for (const std::string& name : namesIn(folder))
        if (Files::HeldFolder::partOwner(name) != 0)
            return name;
    return {};
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PartFile, AKeptPartTakesItsNameAndModeAndNoCleanUpTakesItBefore)
{
    KvTest::TempFolder temp("part-keep");
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(temp.path(), false), 0);
    Files::PartFile part;
    Utils::UniqueFd file = part.create(folder, 0640);
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), "whole", 5), 5);
    const std::string partName = partNameIn(temp.path());
    ASSERT_FALSE(partName.empty());
    // Private while written.
    EXPECT_EQ(modeOf(temp / partName), 0600u);

    // The writer closes its own descriptor first, as it must to see a late write error: the
    // part stays locked, and a clean-up leaves it.
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.descriptor(), partName), EWOULDBLOCK);

    ASSERT_EQ(part.keep("photo.jpg"), 0);
    EXPECT_FALSE(part.isMade());
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"photo.jpg"}));
    EXPECT_EQ(contentOf(temp / "photo.jpg"), "whole");
    EXPECT_EQ(modeOf(temp / "photo.jpg"), 0640u);
}

// Every way a part ends without being kept leaves nothing of it, and what had the name
// stays as it was.
TEST(PartFile, APartNotKeptLeavesNothing)
{
    KvTest::TempFolder temp("part-drop");
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(temp.path(), false), 0);
    std::ofstream(temp / "taken.jpg", std::ios::binary) << "first";

    {
        Files::PartFile dropped;
        ASSERT_TRUE(dropped.create(folder, 0644).valid());
    }
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"taken.jpg"})) << "dropped";

    Files::PartFile discarded;
    ASSERT_TRUE(discarded.create(folder, 0644).valid());
    discarded.discard();
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"taken.jpg"})) << "discarded";

    Files::PartFile refused;
    Utils::UniqueFd file = refused.create(folder, 0644);
    ASSERT_EQ(::write(file.get(), "second", 6), 6);
    EXPECT_EQ(refused.keep("taken.jpg"), EEXIST);
    EXPECT_FALSE(refused.isMade());
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"taken.jpg"})) << "refused its name";
    EXPECT_EQ(contentOf(temp / "taken.jpg"), "first");

    // Made again, the first part goes.
    Files::PartFile remade;
    ASSERT_TRUE(remade.create(folder, 0644).valid());
    ASSERT_TRUE(remade.create(folder, 0644).valid());
    EXPECT_EQ(namesIn(temp.path()).size(), 2u) << "one part and taken.jpg";
}

TEST(PartFile, AMovedPartIsHandedOverWhole)
{
    KvTest::TempFolder temp("part-move");
    Files::HeldFolder folder;
    ASSERT_EQ(folder.open(temp.path(), false), 0);
    Files::PartFile kept;
    {
        Files::PartFile first;
        Utils::UniqueFd file = first.create(folder, 0644);
        ASSERT_EQ(::write(file.get(), "moved", 5), 5);
        Files::PartFile second(std::move(first));
        kept = std::move(second);
    }
    // The objects moved from, gone, took nothing with them.
    const std::string partName = partNameIn(temp.path());
    ASSERT_FALSE(partName.empty());
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.descriptor(), partName), EWOULDBLOCK);
    ASSERT_EQ(kept.keep("moved.jpg"), 0);
    EXPECT_EQ(contentOf(temp / "moved.jpg"), "moved");
}

} // namespace
