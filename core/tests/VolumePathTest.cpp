/*
 * Checks how a path is matched to the mount point that holds it, first on a made-up mount list,
 * then on the running system, and last on a small file system mounted for the test. The system
 * checks rely on /proc being a mount of its own.
 */
#include "core/src/VolumePath.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace Utils;

TEST(VolumePath, FindMountPointTakesTheLongestMountThatHoldsThePath)
{
    // The lines follow the layout of Linux mountinfo, with the mount point in the fifth field. A
    // blank in it is written as \040 and a backslash as \134, and both must be decoded before
    // comparing. The broken and the empty line have to be skipped.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
        "41 22 8:17 / /media/user/MY\\040CARD rw,nosuid - vfat /dev/sdb1 rw\n"
        "42 22 8:18 / /mnt/a rw - ext4 /dev/sdc1 rw\n"
        "43 42 8:19 / /mnt/a/b\\134c rw - ext4 /dev/sdc2 rw\n"
        "broken line\n"
        "\n";
    // A mount matches only at a whole path component: /homework starts with the text /home but
    // belongs to /.
    const std::pair<std::string, std::string> table[] = {
        {"/", "/"},
        {"/etc/passwd", "/"},
        {"/home", "/home"},
        {"/home/user/x", "/home"},
        {"/homework", "/"},
        {"/media/user/MY CARD/DCIM", "/media/user/MY CARD"},
        {"/media/user/MY", "/"},
        {"/mnt/ab", "/"},
        {"/mnt/a/b\\c/d", "/mnt/a/b\\c"},
        {"/mnt/a/b", "/mnt/a"},
    };
    for (const auto& [path, expected] : table)
        EXPECT_EQ(findMountPoint(mountInfo, path), expected) << path;
    EXPECT_EQ(findMountPoint("", "/x"), "");
    // Only absolute paths can be matched.
    EXPECT_EQ(findMountPoint(mountInfo, "relative"), "");
}

TEST(VolumePath, RealPathsResolveToTheirMountPoints)
{
    EXPECT_EQ(getVolumePath("/"), "/");
    EXPECT_EQ(getVolumePath("/proc/self/status"), "/proc");
    // A path that does not exist yet is answered for its nearest existing parent.
    EXPECT_EQ(getVolumePath("/proc/no/such/thing"), "/proc");
    EXPECT_EQ(getVolumePath(""), "");
    EXPECT_TRUE(isSameVolume("/proc/self", "/proc/cpuinfo"));
    EXPECT_FALSE(isSameVolume("/proc/self", "/"));
    EXPECT_FALSE(isSameVolume("", "/"));
    EXPECT_EQ(getVolumePath(std::u16string(u"/proc/self")), u"/proc");
    // A lone surrogate has no valid UTF-8 form, and the answer is empty.
    EXPECT_EQ(getVolumePath(u"/proc/" + std::u16string(1, char16_t(0xD800))), u"");
}

TEST(VolumePath, AMountedFolderWithABlankInItsNameIsFoundThroughALink)
{
    KvTest::SmallTmpfs disk("1m", "MY CARD");
    // The mount may not be possible on this machine, in which case the test is skipped.
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    std::ofstream(disk.path() + "/photo.jpg") << "x";
    const std::string link = disk.parent() + "/link";
    ASSERT_EQ(::symlink(disk.path().c_str(), link.c_str()), 0);

    EXPECT_EQ(getVolumePath(disk.path()), disk.path());
    EXPECT_EQ(getVolumePath(disk.path() + "/photo.jpg"), disk.path());
    // By its text this path lies in the parent folder, so the link must be resolved before mounts
    // are compared.
    EXPECT_EQ(getVolumePath(link + "/photo.jpg"), disk.path());
    EXPECT_EQ(getVolumePath(disk.path() + "/not/yet/made"), disk.path());
    EXPECT_NE(getVolumePath(disk.parent()), disk.path());

    EXPECT_TRUE(isSameVolume(disk.path() + "/photo.jpg", link));
    EXPECT_FALSE(isSameVolume(disk.path() + "/photo.jpg", disk.parent()));
}
