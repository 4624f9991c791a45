// The real machine's device manager on a loop device made from a FAT disk image: the loop
// disk, its two volumes, their labels and serials as blkid sees them, and readers that
// read what dd reads; and a loop device that an earlier image had, partitions and all, taken
// by the next one. Skips with the reason where loop devices cannot be set up.

#include "FatImageFile.h"
#include "MountedLoop.h"
#include "testsupport/LoopPartitions.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ReadOnlyLoopDevice.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/src/PropertyMap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace Devices;

namespace {

// The disk the manager lists on a node, or none.
PhysicalDevice* diskOn(Linux::DeviceManagerImpl& manager, const std::string& node)
{
    for (std::uint32_t i = 0; i < manager.getPhysicalDeviceCount(); ++i)
        if (manager.getPhysicalDevice(i)->getUniquePath() == node)
            return manager.getPhysicalDevice(i);
    return nullptr;
}

class LoopDeviceTest : public ::testing::TestWithParam<bool> {};

TEST_P(LoopDeviceTest, ListsTheLoopDiskAndItsVolumes)
{
    const bool extended = GetParam();
    const std::string missing = KvTest::FatImageFile::missingTool();
    if (!missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    KvTest::FatImageFile image;
    const std::string made = image.make(extended);
    ASSERT_TRUE(made.empty()) << made;
    KvTest::ReadOnlyLoopDevice loop;
    const std::string attached = loop.attach(image.path());
    if (!attached.empty())
        GTEST_SKIP() << attached;

    Linux::DeviceManagerImpl manager(Linux::SystemContext::host());
    ASSERT_EQ(manager.refresh(), Utils::resOK);
    PhysicalDevice* disk = diskOn(manager, loop.node());
    ASSERT_NE(disk, nullptr) << "no disk for " << loop.node();

    const std::string diskId = "PD:LOOP\\" + image.path() + "\\0";
    EXPECT_EQ(disk->getIdentifier(), diskId);
    EXPECT_EQ(disk->getBusType(), btOther);
    EXPECT_EQ(disk->getDeviceType(), pdtFixedDisk);
    EXPECT_TRUE(disk->isReady());
    EXPECT_TRUE(disk->isReadOnly()); // attached read-only
    EXPECT_FALSE(disk->hasWriteAccess());
    EXPECT_EQ(disk->getBlockSize(), 512u);
    EXPECT_EQ(disk->getBlockCount(), KvTest::FatImageFile::kSectors);
    ASSERT_EQ(disk->getLogicalDeviceCount(), 2u);

    // The extended partition's container is no volume.
    const std::string base = diskId.substr(3).insert(0, "LD:") + "\\PART";
    EXPECT_EQ(manager.findLogicalDevice((base + "2").c_str()) == nullptr, extended);
    const auto parts = KvTest::FatImageFile::partitions(extended);
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(parts[i].label);
        const std::string id = base + std::to_string(parts[i].number);
        EXPECT_EQ(disk->getLogicalDeviceIdentifier(i), id);
        LogicalDevice* volume = manager.findLogicalDevice(id.c_str());
        ASSERT_NE(volume, nullptr);
        const std::string node = loop.node() + "p" + std::to_string(parts[i].number);
        EXPECT_EQ(volume->getUniquePath(), node);
        EXPECT_EQ(volume->getBlockCount(), parts[i].sectors);
        EXPECT_TRUE(volume->isReady());
        EXPECT_TRUE(volume->isReadOnly());
        EXPECT_TRUE(volume->isFormatted());
        EXPECT_EQ(volume->getMountPointCount(), 0u);
        ASSERT_EQ(volume->getPhysicalDeviceCount(), 1u);
        EXPECT_EQ(volume->getPhysicalDeviceIdentifier(0), diskId);

        const auto blkid = KvTest::FatImageFile::blkid(node);
        ASSERT_EQ(blkid.count("LABEL"), 1u) << "blkid found no label on " << node;
        EXPECT_EQ(blkid.at("LABEL"), parts[i].label);
        EXPECT_EQ(volume->getVolumeLabel(), blkid.at("LABEL"));
        EXPECT_EQ(volume->getVolumeSerial(), blkid.at("UUID"));
        EXPECT_EQ(volume->getFileSystemType(), blkid.at("TYPE"));

        Utils::BlockReader* reader = nullptr;
        ASSERT_EQ(volume->openReader(reader), Utils::resOK);
        std::string bytes(64 * 512, '\0');
        EXPECT_EQ(reader->readBlocks(0, 64, bytes.data()), Utils::resOK);
        EXPECT_TRUE(bytes == KvTest::FatImageFile::dd(image.path(), parts[i].start * 512, bytes.size()));
        manager.releaseReader(reader);
        Utils::BlockWriter* writer = nullptr;
        EXPECT_EQ(volume->openWriter(writer), Utils::resReadOnly);
    }

    // Another refresh finds the same identifiers.
    manager.refresh();
    EXPECT_NE(manager.findPhysicalDevice(diskId.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoopDeviceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ExtendedPartition" : "TwoPrimaryPartitions";
                         });

// Partitions added to a loop device stay when its image is detached. One that a device
// listing holds open while the helper deletes them must still go before the detach; and
// one an earlier user left must not stand on the next image attached there: a whole-disk
// file system would then look like a partitioned disk, its mount no volume.
TEST(LoopDeviceReuse, NoPartitionOfAnEarlierImageStandsOnTheNextOne)
{
    if (const std::string missing = KvTest::FatImageFile::missingTool(); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    if (const std::string missing = KvTest::firstMissingTool({"partx", "mkfs.ext2"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    KvTest::FatImageFile image;
    ASSERT_EQ(image.make(false), "");

    // Partition 2 is held open, as a probe would, until the detaching helper has deleted
    // partition 1: its first attempt at partition 2 then meets it busy.
    std::string node;
    pid_t holder = -1;
    {
        KvTest::ReadOnlyLoopDevice loop;
        if (const std::string why = loop.attach(image.path()); !why.empty())
            GTEST_SKIP() << why;
        node = loop.node();
        const std::string first = node + "p1";
        const int held = ::open((node + "p2").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0) << node << "p2: " << std::strerror(errno);
        holder = ::fork();
        if (holder == 0) {
            timespec start{}, now{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            const timespec pause{0, 1000000};
            while (::access(first.c_str(), F_OK) == 0 && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
                   now.tv_sec - start.tv_sec < 10)
                ::nanosleep(&pause, nullptr);
            ::_exit(0);
        }
        ::close(held);
        ASSERT_GT(holder, 0);
    }
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(KvTest::partitionsOf(node), std::vector<std::string>()) << "left on " << node << " by its detach";

    // Partitions left on a free loop device, as a detach that gave up on one still held
    // leaves them. The next image attached is most likely given the same loop device.
    const KvTest::ToolResult setup = KvTest::runTool("losetup", {"--find", "--show", "--read-only", image.path()});
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    // Should the image go to another loop device, these partitions are deleted at the end,
    // while this test holds their loop device again.
    struct LeftPartitions {
        std::string node;
        std::string image;
        ~LeftPartitions()
        {
            if (KvTest::partitionsOf(node).empty() ||
                KvTest::runTool("losetup", {"--read-only", node, image}).exitCode != 0)
                return;
            KvTest::deletePartitions(node);
            KvTest::runTool("losetup", {"--detach", node});
        }
    } left{setup.out.substr(0, setup.out.find('\n')), image.path()};
    KvTest::runTool("partx", {"--add", left.node});
    KvTest::runTool("losetup", {"--detach", left.node});
    ASSERT_NE(KvTest::partitionsOf(left.node), std::vector<std::string>());

    KvTest::TempFolder folder("kv-reuse");
    KvTest::MountedLoop mounted;
    if (const std::string problem = mounted.mount(folder / "ext2.img", folder / "mnt", "ext2", 8 << 20);
        !problem.empty())
        GTEST_SKIP() << problem;
    EXPECT_EQ(KvTest::partitionsOf(mounted.node()), std::vector<std::string>()) << "on " << mounted.node();
    Linux::DeviceManagerImpl manager(Linux::SystemContext::host());
    ASSERT_EQ(manager.refresh(), Utils::resOK);
    PhysicalDevice* disk = diskOn(manager, mounted.node());
    ASSERT_NE(disk, nullptr) << "no disk for " << mounted.node();
    ASSERT_EQ(disk->getLogicalDeviceCount(), 1u);
    LogicalDevice* volume = manager.findLogicalDevice(disk->getLogicalDeviceIdentifier(0));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getUniquePath(), mounted.node()) << "the mounted whole disk is its volume";
    EXPECT_EQ(volume->getMountPointCount(), 1u);
}

} // namespace
