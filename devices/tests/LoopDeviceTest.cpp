// The real machine's device manager on a loop device made from a FAT disk image: the loop
// disk, its two volumes, their labels and serials as blkid sees them, and readers that
// read what dd reads. Skips with the reason where loop devices cannot be set up.

#include "FatImageFile.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ReadOnlyLoopDevice.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/src/PropertyMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Devices;

namespace {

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
    PhysicalDevice* disk = nullptr;
    for (std::uint32_t i = 0; i < manager.getPhysicalDeviceCount(); ++i)
        if (manager.getPhysicalDevice(i)->getUniquePath() == loop.node())
            disk = manager.getPhysicalDevice(i);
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

} // namespace
