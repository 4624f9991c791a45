// The work folders as the application feeds them: the records it makes of its devices'
// volumes (mount points, fixed disk or not, how the disk is attached, read from sysfs) and
// the check of the device being scanned, on the device layer's guard. The work folders'
// own rules over plain records are tested in scratch/tests/WorkDirectoriesTest.cpp.

#include "app/src/Devices/WorkVolumes.h"
#include "app/src/Devices/ScannedDeviceGuard.h"
#include "core/tests/TestFolders.h"
#include "devices/tests/MountedLoop.h"
#include "devices/tests/SysfsFixture.h"
#include "engine/src/DeviceReference.h"
#include "engine/tests/FakeDevices.h"
#include "scratch/src/WorkDirectories.h"
#include "scratch/tests/WorkFolderTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KvTest::namesIn;
using KvTest::TestWorkDirectories;

class FakeVolume : public KvTest::FakeLogicalDevice {
public:
    FakeVolume(std::vector<std::string> mountPoints, Devices::ELogicalDeviceType type, std::string node,
               std::string disk = {})
        : FakeLogicalDevice(nullptr, "LD:fake", {}, true, std::make_shared<KvTest::MediumCounters>()),
          m_mountPoints(std::move(mountPoints)),
          m_type(type),
          m_node(std::move(node))
    {
        if (!disk.empty())
            disks.push_back(std::move(disk));
    }
    Devices::ELogicalDeviceType getDeviceType() override { return m_type; }
    std::uint32_t getMountPointCount() override { return static_cast<std::uint32_t>(m_mountPoints.size()); }
    const char* getMountPoint(std::uint32_t index) override
    {
        return index < m_mountPoints.size() ? m_mountPoints[index].c_str() : nullptr;
    }
    const char* getUniquePath() override { return m_node.c_str(); }

private:
    std::vector<std::string> m_mountPoints;
    Devices::ELogicalDeviceType m_type;
    std::string m_node;
};

// The device list the application would hand over: volumes, and disks and image files
// beside them.
class VolumeList {
public:
    const KV::DeviceReference* add(std::vector<std::string> mountPoints,
                                   Devices::ELogicalDeviceType type = Devices::ldtFixedDisk, std::string node = {},
                                   std::string disk = {})
    {
        m_volumes.push_back(
            std::make_unique<FakeVolume>(std::move(mountPoints), type, std::move(node), std::move(disk)));
        m_references.push_back(
            std::make_unique<KV::DeviceReference>(nullptr, m_volumes.back().get(), nullptr, nullptr));
        return m_references.back().get();
    }
    void addDiskAndImageFile()
    {
        const auto counters = std::make_shared<KvTest::MediumCounters>();
        m_disks.push_back(
            std::make_unique<KvTest::FakePhysicalDevice>(nullptr, "PD:fake", KvTest::MediumSpec{}, true, counters));
        m_references.push_back(std::make_unique<KV::DeviceReference>(nullptr, nullptr, m_disks.back().get(), nullptr));
        m_images.push_back(std::make_unique<KvTest::FakeVirtualDevice>(nullptr, "/images/card.img",
                                                                       KvTest::MediumSpec{}, true, counters));
        m_references.push_back(std::make_unique<KV::DeviceReference>(nullptr, nullptr, nullptr, m_images.back().get()));
    }
    std::vector<const KV::DeviceReference*> references() const
    {
        std::vector<const KV::DeviceReference*> list;
        for (const auto& reference : m_references)
            list.push_back(reference.get());
        return list;
    }

private:
    std::vector<std::unique_ptr<FakeVolume>> m_volumes;
    std::vector<std::unique_ptr<KvTest::FakePhysicalDevice>> m_disks;
    std::vector<std::unique_ptr<KvTest::FakeVirtualDevice>> m_images;
    std::vector<std::unique_ptr<KV::DeviceReference>> m_references;
};

// ---- the records of the listed volumes ----

TEST(WorkVolumes, EachVolumeGivesItsMountPointsItsDiskKindAndItsAttachment)
{
    KvTest::SysfsFixture sys;
    const std::string pci = "/devices/pci0000:00";
    sys.addDisk({"sda", pci + "/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1 << 24});
    sys.addPartition("sda", "sda1", 1, 2048, 1 << 22, "8:1");
    sys.addDisk({"sdb", pci + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 1 << 24});
    sys.addPartition("sdb", "sdb1", 1, 2048, 1 << 22, "8:17");

    sys.addPartition("sda", "sda2", 2, (1 << 22) + 2048, 1 << 22, "8:2");

    VolumeList devices;
    devices.add({"/", "/boot"}, Devices::ldtFixedDisk, sys.devRoot() + "/sda1", "PD:sda");
    devices.addDiskAndImageFile();
    devices.add({"/media/usb"}, Devices::ldtFixedDisk, sys.devRoot() + "/sdb1", "PD:sdb");
    // Another volume of the disk that holds "/": a system disk's root too.
    devices.add({"/home"}, Devices::ldtFixedDisk, sys.devRoot() + "/sda2", "PD:sda");
    // Only a fixed disk's volume is looked up; the others are listed as they are.
    devices.add({"/media/card"}, Devices::ldtRemovableDisk, sys.devRoot() + "/sdb1");
    devices.add({"/media/cdrom"}, Devices::ldtCDDVD);
    devices.add({}, Devices::ldtFixedDisk, "/nonexistent/node");

    const std::vector<WorkVolume> records = KVApp::WorkVolumes(sys.context(nullptr)).describe(devices.references());
    const struct {
        std::vector<std::string> mountPoints;
        bool fixedDisk;
        bool detachable;
        std::string attachment;
        bool systemDisk;
    } expected[] = {
        {{"/", "/boot"}, true, false, "internal", true},
        {{"/media/usb"}, true, true, "USB", false},
        {{"/home"}, true, false, "internal", true},
        {{"/media/card"}, false, false, "", false},
        {{"/media/cdrom"}, false, false, "", false},
        {{}, true, false, "unknown", false},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].mountPoints, expected[i].mountPoints);
        EXPECT_EQ(records[i].fixedDisk, expected[i].fixedDisk);
        EXPECT_EQ(records[i].detachable, expected[i].detachable);
        EXPECT_EQ(records[i].attachment, expected[i].attachment);
        EXPECT_EQ(records[i].systemDisk, expected[i].systemDisk);
    }
}

// ---- the device being scanned ----

TEST(WorkVolumes, ADeviceThatCannotBeExaminedKeepsEveryWorkFolderUnused)
{
    KvTest::TempFolder folder("workunknown");
    const std::string root = folder / "volume";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    VolumeList volumes;
    volumes.add({root});
    const KV::DeviceReference* scanned = volumes.add({}, Devices::ldtFixedDisk, folder / "no-such-node");
    TestWorkDirectories work;
    work.roots = {root};
    work.tempFolder = root + "/cache";
    work.setVolumes(KVApp::WorkVolumes().describe(volumes.references()));
    work.refresh();
    ASSERT_EQ(work.getEntryCount(), 1u);

    work.setScannedDevice(KVApp::ScannedDeviceGuard::of(*scanned));
    Utils::Result result = Utils::resInternalError;
    EXPECT_FALSE(work.createScratchFile(1, result));
    EXPECT_EQ(result, Utils::resAccessDenied);
    work.removeScratchFolder();
    EXPECT_EQ(namesIn(root), std::vector<std::string>{});
}

// A machine with an internal SATA disk (two partitions, one of them below a mapped
// volume), a USB hard disk that reports fixed media (one partition, plus a mapped volume
// over it), an SD card, a FireWire disk, an NVMe disk behind a Thunderbolt port and a loop
// device. Each volume is "mounted" on a test folder named after it.
class WorkFoldersFakeSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string pci = "/devices/pci0000:00";
        m_sys.addDisk({"sda", pci + "/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1 << 24});
        m_sys.addPartition("sda", "sda1", 1, 2048, 1 << 22, "8:1");
        m_sys.addPartition("sda", "sda2", 2, 1 << 22, 1 << 22, "8:2");
        m_sys.addDisk({"sdb", pci + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 1 << 24});
        m_sys.addPartition("sdb", "sdb1", 1, 2048, 1 << 22, "8:17");
        m_sys.addDisk({"mmcblk0", pci + "/0000:00:1e.6/mmc_host/mmc0/mmc0:0001", "179:0", 1 << 22});
        m_sys.addPartition("mmcblk0", "mmcblk0p1", 1, 8192, 1 << 21, "179:1");
        m_sys.addDisk({"sdc", pci + "/0000:00:1c.0/0000:03:00.0/fw1/fw1.0/host7/target7:0:0/7:0:0:0", "8:32", 1 << 22});
        const std::string port = pci + "/0000:00:07.0/0000:2c:00.0";
        m_sys.writeSys(port + "/removable", "removable\n");
        m_sys.addDisk({"nvme1n1", port + "/0000:2d:01.0/0000:2e:00.0/nvme/nvme1", "259:0", 1 << 22});
        KvTest::DiskSpec loop{"loop3", "/devices/virtual", "7:3", 1 << 14};
        loop.deviceLink = false;
        m_sys.addDisk(loop);
        const std::vector<std::pair<std::string, std::string>> mappings = {{"dm-0", "sdb1"}, {"dm-1", "sda2"}};
        for (const auto& [mapped, below] : mappings) {
            KvTest::DiskSpec spec{mapped, "/devices/virtual", mapped == "dm-0" ? "253:0" : "253:1", 1 << 20};
            spec.deviceLink = false;
            m_sys.addDisk(spec);
            fs::create_directories(m_sys.sysRoot() + "/devices/virtual/block/" + mapped + "/slaves/" + below);
        }
        for (const char* name : {"sda1", "sda2", "sdb1", "mmcblk0p1", "sdc", "nvme1n1", "loop3", "dm-0", "dm-1"}) {
            const std::string root = m_folder / name;
            fs::create_directories(root);
            fs::permissions(root, fs::perms::owner_all);
            m_work.roots.insert(root);
            // The way the device layer names a volume: its node below /dev.
            m_volumes.add({root}, Devices::ldtFixedDisk, m_sys.devRoot() + "/" + name);
        }
        m_work.tempFolder = m_folder / "sda1" + "/cache/kelvane";
        m_work.setVolumes(KVApp::WorkVolumes(m_sys.context(nullptr)).describe(m_volumes.references()));
        m_work.refresh();
    }
    std::string root(const std::string& name) const { return m_folder / name; }
    const WorkDirectories::Entry* entryOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < m_work.getEntryCount(); ++i)
            if (m_work.getEntry(i).key == root(name))
                return &m_work.getEntry(i);
        return nullptr;
    }
    // The volumes whose root holds a scratch folder.
    std::set<std::string> withScratchFolders() const
    {
        std::set<std::string> found;
        for (const char* name : {"sda1", "sda2", "sdb1", "mmcblk0p1", "sdc", "nvme1n1", "loop3", "dm-0", "dm-1"})
            if (fs::exists(WorkDirectories::scratchFolderOf(root(name))) ||
                fs::exists(WorkDirectories::scratchFolderOf(root(name) + "/cache/kelvane")))
                found.insert(name);
        return found;
    }
    std::string makeOne()
    {
        Utils::Result result = Utils::resInternalError;
        std::unique_ptr<Files::File> file = m_work.createScratchFile(1, result);
        return file ? file->getPathUtf8() : std::string("refused: ") + Utils::resultName(result);
    }

    KvTest::SysfsFixture m_sys;
    KvTest::TempFolder m_folder{"workdirs-sys"};
    VolumeList m_volumes;
    TestWorkDirectories m_work;
};

TEST_F(WorkFoldersFakeSystem, LoopUsbCardFireWireAndThunderboltVolumesAreListedButDisabled)
{
    const struct {
        const char* volume;
        bool enabled;
        int priority;
    } cases[] = {
        {"sda1", true, 1},       {"sda2", true, 2}, {"dm-1", true, 2},     {"sdb1", false, 2},  {"dm-0", false, 2},
        {"mmcblk0p1", false, 2}, {"sdc", false, 2}, {"nvme1n1", false, 2}, {"loop3", false, 2},
    };
    ASSERT_EQ(m_work.getEntryCount(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const WorkDirectories::Entry* entry = entryOf(c.volume);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->enabled, c.enabled);
        EXPECT_EQ(entry->priority, c.priority);
        EXPECT_EQ(entry->folder, c.priority == 1 ? m_work.tempFolder : root(c.volume));
    }
    // The setting text keeps its form; the user can enable such a volume in it, and an
    // internal one stays at its default when the text does not name it.
    const std::string usb = root("sdb1");
    EXPECT_NE(m_work.toString().find(usb + "|" + usb + "|false|2"), std::string::npos) << m_work.toString();
    m_work.configure(usb + "|" + usb + "|true|3");
    EXPECT_TRUE(entryOf("sdb1")->enabled);
    EXPECT_EQ(entryOf("sdb1")->priority, 3);
    EXPECT_FALSE(entryOf("loop3")->enabled);
    EXPECT_TRUE(entryOf("sda2")->enabled);
    m_work.configure(m_work.toString());
    EXPECT_TRUE(entryOf("sdb1")->enabled);
    m_work.configure("");
    EXPECT_FALSE(entryOf("sdb1")->enabled);

    // The temporary folder's volume is where the user's own files are: it is a candidate
    // whatever its disk.
    m_work.tempFolder = root("sdb1") + "/cache/kelvane";
    m_work.refresh();
    EXPECT_TRUE(entryOf("sdb1")->enabled);
    EXPECT_EQ(entryOf("sdb1")->priority, 1);
}

TEST_F(WorkFoldersFakeSystem, AVolumeGetsAScratchFolderOnlyWhenAFileIsPlacedThere)
{
    // Enabled by the user, but after the internal volumes.
    m_work.configure(root("sdb1") + "|" + root("sdb1") + "|true|3");
    m_work.setScannedDevice();
    EXPECT_EQ(withScratchFolders(), std::set<std::string>{}) << "a scan start makes no folder";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(makeOne().rfind(WorkDirectories::scratchFolderOf(m_work.tempFolder) + "/KV", 0), 0u);
    EXPECT_EQ(withScratchFolders(), std::set<std::string>{"sda1"});

    // The cache folder refuses (its scratch folder's name is taken by a file): the files go
    // to the internal volumes of priority 2, the USB disk still gets nothing.
    const std::string cacheScratch = WorkDirectories::scratchFolderOf(m_work.tempFolder);
    m_work.removeScratchFolder();
    ASSERT_FALSE(fs::exists(cacheScratch));
    std::ofstream(cacheScratch) << "not a folder";
    std::set<std::string> used;
    for (int i = 0; i < 60; ++i) {
        const std::string path = makeOne();
        for (const char* name : {"sda2", "dm-1"})
            if (path.rfind(WorkDirectories::scratchFolderOf(root(name)) + "/KV", 0) == 0)
                used.insert(name);
    }
    EXPECT_EQ(used, (std::set<std::string>{"sda2", "dm-1"}));
    EXPECT_EQ(withScratchFolders(), (std::set<std::string>{"sda1", "sda2", "dm-1"}));

    // Only when they refuse too does the enabled USB disk get its folder.
    for (const char* name : {"sda2", "dm-1"})
        for (std::size_t i = 0; i < m_work.getEntryCount(); ++i)
            if (m_work.getEntry(i).key == root(name))
                m_work.setEnabled(i, false);
    EXPECT_EQ(makeOne().rfind(WorkDirectories::scratchFolderOf(root("sdb1")) + "/KV", 0), 0u);
    EXPECT_EQ(withScratchFolders(), (std::set<std::string>{"sda1", "sda2", "dm-1", "sdb1"}));
    m_work.removeScratchFolder();
}

TEST(WorkFoldersMounted, TheScannedVolumeReceivesNothing)
{
    KvTest::TempFolder folder("workloop");
    const std::string mountPoint = folder / "mnt";
    KvTest::MountedLoop loop;
    if (const std::string problem = loop.mount(folder / "ext4.img", mountPoint); !problem.empty())
        GTEST_SKIP() << problem;
    const std::string other = folder / "other";
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_all);
    VolumeList volumes;
    const KV::DeviceReference* scanned = volumes.add({mountPoint}, Devices::ldtFixedDisk, loop.node());
    volumes.add({other});
    TestWorkDirectories work;
    work.roots = {mountPoint, other};
    work.tempFolder = mountPoint + "/cache";
    work.setVolumes(KVApp::WorkVolumes().describe(volumes.references()));
    work.refresh();
    ASSERT_EQ(work.getEntryCount(), 2u);
    const std::vector<std::string> before = namesIn(mountPoint);

    work.setScannedDevice(KVApp::ScannedDeviceGuard::of(*scanned));
    for (int i = 0; i < 50; ++i) {
        Utils::Result result = Utils::resInternalError;
        std::unique_ptr<Files::File> file = work.createScratchFile(1, result);
        ASSERT_TRUE(file) << Utils::resultName(result);
        EXPECT_EQ(file->getPathUtf8().rfind(other + "/.kvc.scratch/", 0), 0u) << file->getPathUtf8();
    }
    EXPECT_EQ(namesIn(mountPoint), before);

    // As the only candidate it refuses.
    work.setEnabled(1, false);
    Utils::Result result = Utils::resInternalError;
    EXPECT_FALSE(work.createScratchFile(1, result));
    EXPECT_EQ(result, Utils::resAccessDenied);
    work.removeScratchFolder();
    EXPECT_EQ(namesIn(mountPoint), before);
    EXPECT_FALSE(fs::exists(other + "/.kvc.scratch"));

    // Once no device is being scanned, the volume is a candidate again.
    work.setScannedDevice(nullptr);
    std::unique_ptr<Files::File> file = work.createScratchFile(1, result);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getPathUtf8().rfind(mountPoint + "/cache/.kvc.scratch/", 0), 0u) << file->getPathUtf8();
    file.reset();
    work.removeScratchFolder();
    EXPECT_FALSE(fs::exists(mountPoint + "/cache/.kvc.scratch"));
}

} // namespace
