// The guard that keeps writes off the medium being scanned, on a made-up sysfs tree: a
// loop device backed by the image, its partition, a mapped device on top of it, and an
// unrelated disk.

#include "devices/Linux/src/ScanSourceGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>
#include <string>

namespace {

namespace fs = std::filesystem;

class GuardTree {
public:
    GuardTree()
        : m_root(fs::path(::testing::TempDir()) / ("kv-guard-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "files");
        image = (m_root / "files" / "card.img").string();
        other = (m_root / "files" / "other.img").string();
        std::ofstream(image) << "image";
        std::ofstream(other) << "other";
        // loop7 backed by the image, with partition loop7p1 and dm-3 holding loop7.
        write("block/loop7/dev", "7:7");
        write("block/loop7/loop/backing_file", image + "\n");
        write("block/loop7/loop7p1/dev", "259:1");
        write("block/loop7/loop7p1/partition", "1");
        fs::create_directories(m_root / "sys/block/loop7/holders/dm-3");
        write("class/block/dm-3/dev", "253:3");
        // loop8 backed by the other image; sda a plain disk.
        write("block/loop8/dev", "7:8");
        write("block/loop8/loop/backing_file", other);
        write("block/sda/dev", "8:0");
        fs::create_directories(m_root / "sys/dev/block");
        fs::create_directory_symlink("../../block/loop7", m_root / "sys/dev/block/7:7");
        fs::create_directory_symlink("../../block/loop8", m_root / "sys/dev/block/7:8");
        fs::create_directory_symlink("../../block/sda", m_root / "sys/dev/block/8:0");
    }
    ~GuardTree()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    std::string sys() const { return (m_root / "sys").string(); }
    std::string path(const std::string& relative) const { return (m_root / relative).string(); }

    std::string image;
    std::string other;

private:
    void write(const std::string& relative, const std::string& text)
    {
        const fs::path file = m_root / "sys" / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    fs::path m_root;
};

TEST(HostileOutputPath, AnImageIsKnownByEveryNameAndEveryDeviceBuiltOnIt)
{
    GuardTree tree;
    const std::string link = tree.path("files/link.img");
    const std::string hard = tree.path("files/hard.img");
    fs::create_symlink(tree.image, link);
    fs::create_hard_link(tree.image, hard);
    struct stat image {};
    ASSERT_EQ(::stat(tree.image.c_str(), &image), 0);

    for (const std::string& name : {tree.image, link, hard, tree.path("files/../files//card.img")}) {
        SCOPED_TRACE(name);
        Devices::Linux::ScanSourceGuard guard(tree.sys());
        ASSERT_TRUE(guard.addSource(name));
        // The image itself, by any name.
        for (const std::string& alias : {tree.image, link, hard})
            EXPECT_TRUE(guard.isOnSource(alias)) << alias;
        EXPECT_FALSE(guard.isOnSource(tree.other));
        EXPECT_FALSE(guard.isOnSource(tree.path("files/new.log")));
        // File systems on the loop device, its partition and the device mapped on it.
        for (const dev_t device : {makedev(7, 7), makedev(259, 1), makedev(253, 3)})
            EXPECT_TRUE(guard.isOnSource(device, 12)) << major(device) << ":" << minor(device);
        for (const dev_t device : {makedev(7, 8), makedev(8, 0), makedev(259, 2)})
            EXPECT_FALSE(guard.isOnSource(device, 12)) << major(device) << ":" << minor(device);
        EXPECT_TRUE(guard.isOnSource(image.st_dev, image.st_ino));
    }
    Devices::Linux::ScanSourceGuard none(tree.sys());
    EXPECT_FALSE(none.addSource(tree.path("files/missing.img")));
    EXPECT_FALSE(none.isOnSource(tree.image));
}

// A volume stands for its whole disk: the disk and its other partitions, and for a mapped
// device the disks below it. Device nodes of the made-up numbers need root (mknod).
TEST(HostileOutputPath, AVolumeBringsInItsWholeDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    GuardTree tree;
    const auto write = [&](const std::string& relative, const std::string& text) {
        const fs::path file = tree.path("sys/" + relative);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    const auto link = [&](const std::string& number, const std::string& target) {
        fs::create_directory_symlink("../../block/" + target, tree.path("sys/dev/block/" + number));
    };
    // sdb with partitions sdb1 and sdb2; dm-7 built on sdc1, a partition of sdc.
    write("block/sdb/dev", "8:16");
    write("block/sdb/sdb1/dev", "8:17");
    write("block/sdb/sdb1/partition", "1");
    write("block/sdb/sdb2/dev", "8:18");
    write("block/sdb/sdb2/partition", "2");
    write("block/sdc/dev", "8:32");
    write("block/sdc/sdc1/dev", "8:33");
    write("block/sdc/sdc1/partition", "1");
    write("block/sdc/sdc2/dev", "8:34");
    write("block/sdc/sdc2/partition", "2");
    write("class/block/sdc1/dev", "8:33");
    write("block/dm-7/dev", "253:7");
    fs::create_directories(tree.path("sys/block/dm-7/slaves/sdc1"));
    link("8:16", "sdb");
    link("8:17", "sdb/sdb1");
    link("8:18", "sdb/sdb2");
    link("8:32", "sdc");
    link("8:33", "sdc/sdc1");
    link("8:34", "sdc/sdc2");
    link("253:7", "dm-7");

    struct Case {
        dev_t node;
        std::vector<dev_t> inside;
    };
    const std::vector<Case> cases = {
        {makedev(8, 17), {makedev(8, 16), makedev(8, 17), makedev(8, 18)}},
        {makedev(253, 7), {makedev(253, 7), makedev(8, 32), makedev(8, 33), makedev(8, 34)}},
    };
    for (const Case& c : cases) {
        const std::string node = tree.path("files/node-" + std::to_string(minor(c.node)));
        ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, c.node), 0) << std::strerror(errno);
        Devices::Linux::ScanSourceGuard guard(tree.sys());
        ASSERT_TRUE(guard.addSource(node));
        for (const dev_t device : c.inside)
            EXPECT_TRUE(guard.isOnSource(device, 12)) << major(device) << ":" << minor(device);
        // The plain disk, and the other disk, stay usable.
        EXPECT_FALSE(guard.isOnSource(makedev(8, 0), 12));
        EXPECT_FALSE(guard.isOnSource(c.node == makedev(8, 17) ? makedev(8, 33) : makedev(8, 17), 12));
    }
}

} // namespace
