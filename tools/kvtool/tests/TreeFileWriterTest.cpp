// The output tree of kvtool's file-system scan: folders and files stay below the root
// whatever the names and whatever is planted there, taken names get numbers, and a file
// takes its final name only when whole.

#include "FolderTree.h"
#include "TreeFileWriter.h"
#include "core/src/HeldFolder.h"

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using KvTool::FolderTree;
using KvTool::TreeFileWriter;

struct Root {
    KvTest::TempFolder folder{"kvtool-tree"};
    int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ~Root() { ::close(fd); }
};

// A held copy of an open folder, as the scan's listener makes for each folder it writes into.
std::shared_ptr<const Files::HeldFolder> heldAt(int fd, const std::string& path)
{
    auto folder = std::make_shared<Files::HeldFolder>();
    EXPECT_EQ(folder->adopt(Utils::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), path), 0);
    return folder;
}

std::shared_ptr<const Files::HeldFolder> held(const Root& root)
{
    return heldAt(root.fd, root.folder.path());
}

TEST(FolderTree, HostileFolderNamesAndPlantedLinksStayBelowTheRoot)
{
    Root root;
    KvTest::TempFolder outside("kvtool-tree-outside");
    std::filesystem::create_directory_symlink(outside.path(), root.folder.path() + "/evil");
    KvTest::writeWholeFile(root.folder.path() + "/plain", std::string("file"));
    FolderTree tree(root.fd);
    std::string relative;
    const int fd = tree.openFolder({"vol", "..", "a/b", "", ".", "evil"}, relative);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(relative, "vol/_/a_b/_/_/evil/");
    // A link at the root is not followed: the folder takes the next free name.
    const int linked = tree.openFolder({"evil", "plain"}, relative);
    ASSERT_GE(linked, 0);
    ::close(linked);
    EXPECT_EQ(relative, "evil (2)/plain/");
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // The same names lead to the same folder again.
    const int again = tree.openFolder({"evil", "plain"}, relative);
    ASSERT_GE(again, 0);
    ::close(again);
    EXPECT_EQ(relative, "evil (2)/plain/");
    // A file in the way of a folder: the folder is numbered.
    const int beside = tree.openFolder({"plain"}, relative);
    ASSERT_GE(beside, 0);
    ::close(beside);
    EXPECT_EQ(relative, "plain (2)/");
}

TEST(FolderTree, TakenNamesGetANumberBeforeTheExtension)
{
    Root root;
    FolderTree tree(root.fd);
    KvTest::writeWholeFile(root.folder.path() + "/photo.jpg", std::string("x"));
    KvTest::writeWholeFile(root.folder.path() + "/part.bin.partial", std::string("x"));
    EXPECT_EQ(tree.reserveFileName(root.fd, "", "photo.jpg"), "photo (2).jpg");
    EXPECT_EQ(tree.reserveFileName(root.fd, "", "photo.jpg"), "photo (3).jpg");
    EXPECT_EQ(tree.reserveFileName(root.fd, "", "part.bin"), "part (2).bin");
    EXPECT_EQ(tree.reserveFileName(root.fd, "", ".hidden"), ".hidden");
    EXPECT_EQ(tree.reserveFileName(root.fd, "", ".hidden"), ".hidden (2)");
    EXPECT_EQ(tree.reserveFileName(root.fd, "", "../x"), ".._x");
    const std::string longName = tree.reserveFileName(root.fd, "", std::string(300, 'n') + ".jpg");
    EXPECT_LE(longName.size(), FolderTree::kMaxNameBytes);
    EXPECT_EQ(tree.reserveFileName(root.fd, "", std::string(300, 'n') + ".jpg").size(), FolderTree::kMaxNameBytes);
}

TEST(FolderTree, ADoubtfulFileNeverTakesTheNameAWholeFileReadsAs)
{
    // A volume may hold IMG.JPG and IMG.JPG.partial side by side. Whichever is named first,
    // both are written, under names that differ once the doubtful one has its ".partial",
    // whether the folder was made by this run or was there before.
    struct Case {
        bool doubtfulFirst;
        bool folderOurs;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.doubtfulFirst ? "doubtful first" : "whole first") +
                     (c.folderOurs ? ", folder made here" : ", folder there before"));
        Root root;
        FolderTree tree(root.fd);
        std::string relative;
        const int folder = c.folderOurs ? tree.openFolder({"DCIM"}, relative) : ::dup(root.fd);
        ASSERT_GE(folder, 0);
        const std::vector<std::uint8_t> whole(100, 0x11);
        const std::vector<std::uint8_t> doubtful(50, 0x22);
        std::string wholeName;
        std::string doubtfulName;
        if (c.doubtfulFirst) {
            doubtfulName = tree.reserveFileName(folder, relative, "IMG.JPG", false);
            wholeName = tree.reserveFileName(folder, relative, "IMG.JPG.partial", true);
        } else {
            wholeName = tree.reserveFileName(folder, relative, "IMG.JPG.partial", true);
            doubtfulName = tree.reserveFileName(folder, relative, "IMG.JPG", false);
        }
        ASSERT_FALSE(wholeName.empty());
        ASSERT_FALSE(doubtfulName.empty());
        // The doubtful one is written and placed first: the order that lost the whole file.
        TreeFileWriter first(heldAt(folder, root.folder.path() + "/" + relative), relative, doubtfulName, doubtful.size(),
                             false, 0644);
        ASSERT_TRUE(first.create());
        ASSERT_TRUE(first.write(doubtful.data(), static_cast<std::uint32_t>(doubtful.size())));
        first.finish();
        ASSERT_TRUE(first.isSaved());
        tree.notePlaced(first.getRelativePath());
        TreeFileWriter second(heldAt(folder, root.folder.path() + "/" + relative), relative, wholeName, whole.size(), true,
                              0644);
        ASSERT_TRUE(second.create());
        ASSERT_TRUE(second.write(whole.data(), static_cast<std::uint32_t>(whole.size())));
        second.finish();
        EXPECT_TRUE(second.isSaved()) << "not saved: " << std::strerror(second.getLastError());
        EXPECT_NE(first.getRelativePath(), second.getRelativePath());
        EXPECT_EQ(KvTest::readWholeFile(root.folder.path() + "/" + second.getRelativePath()), whole);
        EXPECT_EQ(KvTest::readWholeFile(root.folder.path() + "/" + first.getRelativePath()), doubtful);
        ::close(folder);
    }
}

TEST(TreeFileWriter, OnlyWholeFilesTakeTheirNameAndNothingIsReplaced)
{
    Root root;
    const std::vector<std::uint8_t> bytes(1000, 0x5A);
    {
        TreeFileWriter whole(held(root), "", "whole.bin", 1000, true, 0644);
        ASSERT_TRUE(whole.create());
        EXPECT_FALSE(whole.write(bytes.data(), 1001)); // more than expected
        ASSERT_TRUE(whole.write(bytes.data(), 1000));
        whole.finish();
        EXPECT_TRUE(whole.isSaved());
        EXPECT_EQ(whole.getRelativePath(), "whole.bin");
        EXPECT_EQ(whole.getDigest().size(), 64u);
    }
    EXPECT_EQ(KvTest::readWholeFile(root.folder.path() + "/whole.bin"), bytes);
    {
        // Its runs end before its size: kept as .partial.
        TreeFileWriter cut(held(root), "", "cut.bin", 500, false, 0644);
        ASSERT_TRUE(cut.create());
        ASSERT_TRUE(cut.write(bytes.data(), 500));
        cut.finish();
        EXPECT_TRUE(cut.isPartial());
    }
    EXPECT_TRUE(std::filesystem::exists(root.folder.path() + "/cut.bin.partial"));
    {
        // Short of its bytes at finish, discarded, or never finished: nothing stays.
        TreeFileWriter shortOne(held(root), "", "short.bin", 1000, true, 0644);
        ASSERT_TRUE(shortOne.create());
        ASSERT_TRUE(shortOne.write(bytes.data(), 10));
        shortOne.finish();
        EXPECT_FALSE(shortOne.isSaved());
        TreeFileWriter discarded(held(root), "", "discarded.bin", 10, true, 0644);
        ASSERT_TRUE(discarded.create());
        discarded.discard();
        TreeFileWriter dropped(held(root), "", "dropped.bin", 10, true, 0644);
        ASSERT_TRUE(dropped.create());
    }
    {
        // A file that appeared under the name meanwhile is not replaced.
        TreeFileWriter late(held(root), "", "whole.bin", 3, true, 0644);
        ASSERT_TRUE(late.create());
        ASSERT_TRUE(late.write(bytes.data(), 3));
        late.finish();
        EXPECT_FALSE(late.isSaved());
    }
    EXPECT_EQ(KvTest::readWholeFile(root.folder.path() + "/whole.bin"), bytes);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root.folder.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cut.bin.partial", "whole.bin"}));
}

} // namespace
