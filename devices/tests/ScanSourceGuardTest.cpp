// The guard that keeps writes off the medium being scanned, on a made-up sysfs tree: a
// loop device backed by the image, its partition, a mapped device on top of it, and an
// unrelated disk.

#include "devices/Linux/src/ScanSourceGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

} // namespace
