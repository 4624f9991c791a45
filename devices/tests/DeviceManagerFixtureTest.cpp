// The device manager on fixture machines: which devices it lists, their classes, types,
// links and property maps.

#include "FixtureMachine.h"
#include "core/src/BlockReader.h"
#include "core/src/BlockWriter.h"
#include "testsupport/LogCapture.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/src/PropertyMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Devices;
using KvTest::FakeSystemProbe;
using KvTest::SysfsFixture;

namespace {

// The identifiers are written out by hand, so a change in how the manager builds them fails here.
// Their pattern is a prefix, the bus, vendor&model, then a serial number or whatever stands in for
// one.
const std::string kReader = "PD:USBSTOR\\Generic-&SD/MMC\\000000000819&0";
// substr(3) drops "PD:" and "LD:" goes in its place, giving
// LD:USBSTOR\Generic-&SD/MMC\000000000819&0\PART1. kReader has to stay above this line, because
// constants in one file are initialised in the order of their definitions.
const std::string kReaderVolume = kReader.substr(3).insert(0, "LD:") + "\\PART1";
const std::string kSata = "PD:ATA\\ATA&Samsung SSD 860\\S3Z9NB0K123456A&0";
// Not a complete volume identifier: tests append \PART1, \PART5 or \PART6 to it, and \PART2 to
// check that the extended container is absent.
const std::string kSataBase = "LD:ATA\\ATA&Samsung SSD 860\\S3Z9NB0K123456A&0";
// The drive reports no serial number (its HardwareSerial is expected to be empty), so the place of
// the serial is taken by its position on the bus, marked with @.
const std::string kCdrom = "PD:IDE\\HL-DT-ST&DVDRAM GH24NSD1\\@pci0000:00/0000:00:1f.2/ata2&0";
const std::string kCdromVolume = "LD:IDE\\HL-DT-ST&DVDRAM GH24NSD1\\@pci0000:00/0000:00:1f.2/ata2&0\\MEDIA";
// For a loop device the path of the image file is the identity, so the kernel's loop number does
// not appear in it.
const std::string kLoop = "PD:LOOP\\/srv/images/card.img\\0";
const std::string kLoopVolume = "LD:LOOP\\/srv/images/card.img\\0\\PART1";
const std::string kVirtio = "PD:VIRTIO\\0x1af4&\\10166396101581588";
// \MEDIA in place of \PARTn marks a volume that fills the whole medium and has no partition
// number; the CD-ROM's volume ends the same way.
const std::string kVirtioVolume = "LD:VIRTIO\\0x1af4&\\10166396101581588\\MEDIA";
const std::string kMmc = "PD:MMC\\&DG4016\\0x1A2B3C4D";
const std::string kMmcVolume = "LD:MMC\\&DG4016\\0x1A2B3C4D\\PART1";

// Each test gets its own fixture tree and probe. A test that needs a different machine edits fx or
// *probe first and calls refreshedManager() afterwards, since the checks look at what that refresh
// found.
class FixtureMachineTest : public ::testing::Test {
protected:
    // Runs before each test body, so a test starts from the complete standard machine and only has
    // to state what differs from it.
    void SetUp() override
    {
        probe = std::make_shared<FakeSystemProbe>();
        KvTest::buildMachine(fx, *probe);
    }

    // The include flags are set before refresh(), which builds the device lists; the defaults
    // leave the floppy drive out and keep the optical drive in.
    std::unique_ptr<Linux::DeviceManagerImpl> refreshedManager(bool floppy = false, bool optical = true)
    {
        auto manager = std::make_unique<Linux::DeviceManagerImpl>(fx.context(probe));
        manager->setIncludeFloppy(floppy);
        manager->setIncludeOptical(optical);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_EQ(manager->refresh(), Utils::resOK);
        return manager;
    }

    // Tests compare the whole map with an expected one, so a property that is missing or was added
    // fails as well as one with a wrong value.
    static PropertyMap mapOf(Device* device)
    {
        PropertyMap map;
        fillPropertyMap(device, map);
        return map;
    }

    // Keeps the manager's index order and does not sort, so comparing the result with a list also
    // checks the order of the devices. The strings are copies and outlive the manager.
    static std::vector<std::string> identifiers(DeviceManager& m, bool physical)
    {
        std::vector<std::string> ids;
        const std::uint32_t count = physical ? m.getPhysicalDeviceCount() : m.getLogicalDeviceCount();
        for (std::uint32_t i = 0; i < count; ++i)
            ids.push_back(physical ? m.getPhysicalDevice(i)->getIdentifier() : m.getLogicalDevice(i)->getIdentifier());
        return ids;
    }

    // Gives the path below the fixture's own device root, not the real /dev. The probe's tables
    // are keyed by the same full path, so tests use this both to touch node files and to set up
    // probe answers.
    std::string node(const std::string& name) const { return fx.devRoot() + "/" + name; }

    SysfsFixture fx;
    // Shared with the context that is handed to the manager; through this pointer a test changes
    // the probe's answers before it refreshes.
    std::shared_ptr<FakeSystemProbe> probe;
};

TEST_F(FixtureMachineTest, ListsDisksAndVolumesInIdentifierOrderAndLeavesOutTheRest)
{
    auto manager = refreshedManager();
    // The order is that of the identifier text (ATA, IDE, LOOP, MMC, USBSTOR, VIRTIO), not of the
    // kernel names, so it does not depend on which name a device was given.
    EXPECT_EQ(identifiers(*manager, true),
              (std::vector<std::string>{kSata, kCdrom, kLoop, kMmc, kReader, kVirtio}));
    // Volumes repeat their disk's identifier after the prefix, so they sort in the same order as
    // the disks, and the partitions of one disk stay together.
    EXPECT_EQ(identifiers(*manager, false),
              (std::vector<std::string>{kSataBase + "\\PART1", kSataBase + "\\PART5", kSataBase + "\\PART6", kCdromVolume,
                                        kLoopVolume, kMmcVolume, kReaderVolume, kVirtioVolume}));
    // zram, ram, the unused loop device, the eMMC's boot and RPMB areas, the extended
    // partition's container and (by default) the floppy drive are not devices.
    for (std::uint32_t i = 0; i < manager->getPhysicalDeviceCount(); ++i) {
        // The leading slash in each searched name ties it to the start of a path component:
        // "/ram0" does not match a path ending in "/zram0".
        const std::string path = manager->getPhysicalDevice(i)->getUniquePath();
        for (const char* absent : {"/zram0", "/ram0", "/loop1", "/mmcblk0boot0", "/mmcblk0boot1", "/mmcblk0rpmb", "/fd0"})
            EXPECT_EQ(path.find(absent), std::string::npos) << path;
    }
    // PART2 is the extended partition that holds PART5 and PART6. Those two are listed above,
    // their container must not be.
    EXPECT_EQ(manager->findLogicalDevice((kSataBase + "\\PART2").c_str()), nullptr);
}

TEST_F(FixtureMachineTest, CardReaderPropertyMaps)
{
    auto manager = refreshedManager();
    // The disk's MountPoints joins the mount points of its volume with a space. As
    // "/media/user/CARD 1" itself contains a space, the single paths are to be taken from the
    // volume's MountPoint0 and MountPoint1.
    const PropertyMap disk = {
        {"BlockCount", "31116288"},
        {"BlockSize", "512"},
        {"BusType", "btUSB"},
        {"DeviceClass", "dcPhysical"},
        {"DevicePresent", "true"},
        {"DeviceType", "pdtRemovableDisk"},
        {"HardwareModel", "SD/MMC"},
        {"HardwareRevision", "1.00"},
        {"HardwareSerial", "000000000819"},
        {"HardwareVendor", "Generic-"},
        {"Identifier", kReader},
        {"LogicalDevice0", kReaderVolume},
        {"LogicalDeviceCount", "1"},
        {"MediaPresent", "true"},
        {"MediaSerial", ""},
        {"MountPoints", "/media/user/CARD 1 /mnt/card"},
        {"OptimalBlockCount", "0"},
        {"PortNumber", "4"},
        {"PropertyIdentifier", ""},
        {"ReadAccess", "true"},
        {"ReadOnly", "false"},
        {"Ready", "true"},
        {"UniquePath", node("sdb")},
        {"WriteAccess", "true"},
    };
    EXPECT_EQ(mapOf(manager->findPhysicalDevice(kReader.c_str())), disk);

    // UsedBlockCount is the volume's size less its free blocks: 31108096 - 1953 = 31106143. The
    // free count is rounded down, since 1,000,000 / 512 is 1953.125, and the reserved count
    // likewise, since 100,000 / 512 is about 195.3.
    const PropertyMap volume = {
        {"BlockCount", "31108096"},
        {"BlockSize", "512"},
        {"DeviceClass", "dcLogical"},
        {"DeviceType", "ldtRemovableDisk"},
        {"FileSystemType", "vfat"},
        {"Formatted", "true"},
        // 1,000,000 free bytes, 900,000 of them available: 1,953 free blocks, 195 reserved.
        {"FreeBlockCount", "1953"},
        {"FreeReservedBlockCount", "195"},
        {"Identifier", kReaderVolume},
        {"MountCount", "2"},
        {"MountPoint0", "/media/user/CARD 1"},
        {"MountPoint1", "/mnt/card"},
        {"OptimalBlockCount", "0"},
        {"PhysicalDevice0", kReader},
        {"PhysicalDeviceCount", "1"},
        {"PropertyIdentifier", ""},
        {"ReadAccess", "true"},
        {"ReadOnly", "false"},
        {"Ready", "true"},
        {"UniquePath", node("sdb1")},
        {"UsedBlockCount", "31106143"},
        {"VolumeLabel", "NIKON D750"},
        {"VolumeSerial", "1A2B-3C4D"},
        {"WriteAccess", "true"},
    };
    EXPECT_EQ(mapOf(manager->findLogicalDevice(kReaderVolume.c_str())), volume);
}

TEST_F(FixtureMachineTest, SataDiskWithExtendedPartition)
{
    auto manager = refreshedManager();
    PhysicalDevice* disk = manager->findPhysicalDevice(kSata.c_str());
    ASSERT_NE(disk, nullptr);
    // The number in LogicalDevice0 to LogicalDevice2 is a position in the list, not a partition
    // number: LogicalDevice1 is PART5. The identifier keeps the short model name although
    // HardwareModel shows the long one.
    const PropertyMap expected = {
        {"BlockCount", "1953525168"},
        {"BlockSize", "512"},
        {"BusType", "btSATA"},
        {"DeviceClass", "dcPhysical"},
        {"DevicePresent", "true"},
        {"DeviceType", "pdtFixedDisk"},
        // The kernel's IDENTIFY data replaces the truncated SCSI names; the vendor goes.
        {"HardwareModel", "Samsung SSD 860 EVO 500GB"},
        {"HardwareRevision", "RVT02B6Q"},
        {"HardwareSerial", "S3Z9NB0K123456A"},
        {"HardwareVendor", ""},
        {"Identifier", kSata},
        {"LogicalDevice0", kSataBase + "\\PART1"},
        {"LogicalDevice1", kSataBase + "\\PART5"},
        {"LogicalDevice2", kSataBase + "\\PART6"},
        {"LogicalDeviceCount", "3"},
        {"MediaPresent", "true"},
        {"MediaSerial", ""},
        {"MountPoints", "/mnt/data"},
        {"OptimalBlockCount", "0"},
        {"PortNumber", "0"},
        {"PropertyIdentifier", ""},
        {"ReadAccess", "true"},
        {"ReadOnly", "false"},
        {"Ready", "true"},
        {"UniquePath", node("sda")},
        {"WriteAccess", "true"},
    };
    EXPECT_EQ(mapOf(disk), expected);

    // Each logical partition links to the disk exactly once.
    for (const char* part : {"\\PART1", "\\PART5", "\\PART6"}) {
        LogicalDevice* volume = manager->findLogicalDevice((kSataBase + part).c_str());
        ASSERT_NE(volume, nullptr) << part;
        ASSERT_EQ(volume->getPhysicalDeviceCount(), 1u);
        // The getter returns a C string; with a std::string on the other side the comparison is of
        // the text, not of pointers.
        EXPECT_EQ(volume->getPhysicalDeviceIdentifier(0), kSata);
        // An index past the last link gives nullptr, so a caller can detect the end without asking
        // for the count.
        EXPECT_EQ(volume->getPhysicalDeviceIdentifier(1), nullptr);
        EXPECT_EQ(volume->getDeviceType(), ldtFixedDisk);
    }
    LogicalDevice* photos = manager->findLogicalDevice((kSataBase + "\\PART5").c_str());
    // 409600 blocks of 512 bytes are 200 MiB.
    EXPECT_EQ(photos->getBlockCount(), 409600u);
    EXPECT_STREQ(photos->getVolumeLabel(), "PHOTOS");
    EXPECT_STREQ(photos->getVolumeSerial(), "5E6F-7A8B");
    EXPECT_TRUE(photos->isFormatted());
    // Not mounted: still readable through its node, with no mount point and no space data.
    EXPECT_TRUE(photos->isReady());
    EXPECT_EQ(photos->getUniquePath(), node("sda5"));
    EXPECT_EQ(photos->getMountPointCount(), 0u);
    EXPECT_EQ(photos->getMountPoint(0), nullptr);
    EXPECT_EQ(photos->getFreeBlockCount(), 0u);
    // PART6 has no file system that the probe knows. It is still listed as a volume, with an empty
    // type and isFormatted() false.
    LogicalDevice* blank = manager->findLogicalDevice((kSataBase + "\\PART6").c_str());
    EXPECT_FALSE(blank->isFormatted());
    EXPECT_STREQ(blank->getFileSystemType(), "");
}

TEST_F(FixtureMachineTest, CdromWithoutDisc)
{
    auto manager = refreshedManager();
    PhysicalDevice* drive = manager->findPhysicalDevice(kCdrom.c_str());
    ASSERT_NE(drive, nullptr);
    // Without a disc there is no block size either, so code that divides by BlockSize must expect
    // 0. ReadOnly is true while WriteAccess is also true: the two are separate properties and
    // neither can be derived from the other.
    const PropertyMap expected = {
        {"BlockCount", "0"},
        {"BlockSize", "0"},
        {"BusType", "btATAPI"},
        {"DeviceClass", "dcPhysical"},
        {"DevicePresent", "true"},
        {"DeviceType", "pdtCDDVD"},
        {"HardwareModel", "DVDRAM GH24NSD1"},
        {"HardwareRevision", "LG00"},
        {"HardwareSerial", ""},
        {"HardwareVendor", "HL-DT-ST"},
        {"Identifier", kCdrom},
        {"LogicalDevice0", kCdromVolume},
        {"LogicalDeviceCount", "1"},
        {"MediaPresent", "false"},
        {"MediaSerial", ""},
        {"MountPoints", ""},
        {"OptimalBlockCount", "0"},
        {"PortNumber", "0"},
        {"PropertyIdentifier", ""},
        {"ReadAccess", "true"},
        {"ReadOnly", "true"},
        {"Ready", "false"},
        {"UniquePath", node("sr0")},
        {"WriteAccess", "true"},
    };
    EXPECT_EQ(mapOf(drive), expected);
    LogicalDevice* medium = manager->findLogicalDevice(kCdromVolume.c_str());
    ASSERT_NE(medium, nullptr);
    // The empty drive still has its volume, which stands for the medium. It reports not ready and
    // zero blocks instead of disappearing from the list.
    EXPECT_EQ(medium->getDeviceType(), ldtCDDVD);
    EXPECT_FALSE(medium->isReady());
    EXPECT_TRUE(medium->isReadOnly());
    EXPECT_EQ(medium->getBlockSize(), 0u);
    EXPECT_EQ(medium->getBlockCount(), 0u);
    ASSERT_EQ(medium->getPhysicalDeviceCount(), 1u);
    EXPECT_EQ(medium->getPhysicalDeviceIdentifier(0), kCdrom);

    Utils::BlockReader* reader = nullptr;
    // A failed open leaves the caller's pointer as it was, so nullptr afterwards means there is
    // nothing to release.
    EXPECT_EQ(drive->openReader(reader), Utils::resNotReady);
    EXPECT_EQ(reader, nullptr);
    Utils::BlockWriter* writer = nullptr;
    // The drive is both read-only and not ready; for a writer the read-only answer comes first,
    // whereas the reader above gets resNotReady.
    EXPECT_EQ(drive->openWriter(writer), Utils::resReadOnly);
    EXPECT_EQ(medium->openWriter(writer), Utils::resReadOnly);
    EXPECT_EQ(writer, nullptr);
}

TEST_F(FixtureMachineTest, LoopVirtioAndMemoryCard)
{
    auto manager = refreshedManager();
    // One row per disk and its single volume. An empty mountPoint means that the volume is
    // expected to be unmounted, and an empty fileSystem that no type is known.
    struct Case {
        std::string disk;
        std::string volume;
        EBusType bus;
        EPhysicalDeviceType type;
        std::string serial;
        std::string mediaSerial;
        std::uint64_t volumeBlocks;
        std::string mountPoint;
        std::string fileSystem;
        std::string label;
        std::string model;
    };
    // The virtio volume has 536870912 blocks of 512 bytes, which is 256 GiB. For the memory card
    // the same number appears in two spellings: 0x1A2B3C4D as the hardware serial and 1a2b3c4d as
    // the media serial.
    const std::vector<Case> cases = {
        {kLoop, kLoopVolume, btOther, pdtFixedDisk, "", "", 2045952, "", "vfat", "IMAGE", ""},
        // A file system on the whole disk is a volume of the disk's size; the type comes
        // from the mount table when the probe finds nothing. Its sysfs vendor is the bus's
        // vendor number, which names nobody (it stays in the identifier, which must not
        // change between versions).
        {kVirtio, kVirtioVolume, btOther, pdtFixedDisk, "10166396101581588", "", 536870912, "/", "ext4", "", ""},
        {kMmc, kMmcVolume, btOther, pdtFixedDisk, "0x1A2B3C4D", "1a2b3c4d", 30527488, "", "", "", "DG4016"},
    };
    for (const auto& c : cases) {
        // Adds the disk's identifier to any failure message from this round; without it a failure
        // in the loop would not tell which row it belongs to.
        SCOPED_TRACE(c.disk);
        PhysicalDevice* disk = manager->findPhysicalDevice(c.disk.c_str());
        // A failed ASSERT leaves the whole test, not just this row, so the rows after it are not
        // checked in that run.
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->getBusType(), c.bus);
        EXPECT_EQ(disk->getDeviceType(), c.type);
        EXPECT_STREQ(disk->getHardwareVendor(), "");
        EXPECT_STREQ(disk->getHardwareModel(), c.model.c_str());
        EXPECT_EQ(disk->getHardwareSerial(), c.serial);
        EXPECT_EQ(disk->getMediaSerial(), c.mediaSerial);
        ASSERT_EQ(disk->getLogicalDeviceCount(), 1u);
        EXPECT_EQ(disk->getLogicalDeviceIdentifier(0), c.volume);
        LogicalDevice* volume = manager->findLogicalDevice(c.volume.c_str());
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->getBlockCount(), c.volumeBlocks);
        EXPECT_EQ(volume->getMountPointCount(), c.mountPoint.empty() ? 0u : 1u);
        // With no mount point getMountPoint(0) returns nullptr, and comparing a null C string with
        // a std::string is undefined behaviour, so the text is compared only when one is expected.
        if (!c.mountPoint.empty()) {
            EXPECT_EQ(volume->getMountPoint(0), c.mountPoint);
        }
        EXPECT_EQ(volume->getFileSystemType(), c.fileSystem);
        EXPECT_EQ(volume->getVolumeLabel(), c.label);
        ASSERT_EQ(volume->getPhysicalDeviceCount(), 1u);
        EXPECT_EQ(volume->getPhysicalDeviceIdentifier(0), c.disk);
    }
}

TEST_F(FixtureMachineTest, IncludeFlagsForFloppyAndOpticalDrives)
{
    // Vendor and model are both empty, which leaves a bare & between the backslashes, and the
    // platform path takes the place of a serial number.
    const std::string floppy = "PD:FDC\\&\\@platform/floppy.0";
    {
        // The two blocks use opposite settings, so each flag is seen both on and off, and a mix-up
        // of the two would fail. Each manager is destroyed at the end of its block.
        auto manager = refreshedManager(false, true);
        EXPECT_EQ(manager->findPhysicalDevice(floppy.c_str()), nullptr);
        EXPECT_NE(manager->findPhysicalDevice(kCdrom.c_str()), nullptr);
    }
    {
        auto manager = refreshedManager(true, false);
        PhysicalDevice* drive = manager->findPhysicalDevice(floppy.c_str());
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->getDeviceType(), pdtFloppy);
        EXPECT_EQ(drive->getBusType(), btFloppy);
        ASSERT_EQ(drive->getLogicalDeviceCount(), 1u);
        // Follows the link from the drive instead of spelling out the volume's identifier, so this
        // also shows that the linked identifier can be looked up.
        LogicalDevice* medium = manager->findLogicalDevice(drive->getLogicalDeviceIdentifier(0));
        ASSERT_NE(medium, nullptr);
        EXPECT_EQ(medium->getDeviceType(), ldtFloppy);
        // 2880 blocks of 512 bytes are 1,474,560 bytes, the capacity of a 1.44 MB floppy disk.
        EXPECT_EQ(medium->getBlockCount(), 2880u);
        EXPECT_EQ(manager->findPhysicalDevice(kCdrom.c_str()), nullptr);
        // Leaving out the drive has to leave out its volume too; otherwise a volume without a disk
        // would remain in the list.
        EXPECT_EQ(manager->findLogicalDevice(kCdromVolume.c_str()), nullptr);
    }
}

TEST_F(FixtureMachineTest, IdentifiersStayTheSameWhenTheReaderComesBackElsewhere)
{
    auto first = refreshedManager();
    const std::vector<std::string> before = identifiers(*first, true);
    const std::vector<std::string> volumesBefore = identifiers(*first, false);
    // The manager can go at this point because both lists hold copies of the identifiers, not
    // pointers into it.
    first.reset();

    // The same card reader plugged in again: another kernel name, device number and SCSI
    // host; and a second refresh of an unchanged machine.
    SysfsFixture other;
    auto otherProbe = std::make_shared<FakeSystemProbe>();
    KvTest::MachineOptions moved;
    moved.readerName = "sdc";
    // SCSI disks are given 16 minor numbers each, so the third disk, sdc, is 8:32 and its first
    // partition 8:33.
    moved.readerMajorMinor = "8:32";
    moved.readerPartMajorMinor = "8:33";
    moved.readerHost = 9;
    // The second machine lives in its own tree and has its own probe; nothing carries over from fx
    // except the expected lists.
    KvTest::buildMachine(other, *otherProbe, moved);
    Linux::DeviceManagerImpl manager(other.context(otherProbe));
    manager.refresh();
    EXPECT_EQ(identifiers(manager, true), before);
    EXPECT_EQ(identifiers(manager, false), volumesBefore);
    // A second refresh has to replace the earlier devices. If it added to them, the list would
    // grow or the repeated identifiers would get a "#2" ending.
    manager.refresh();
    EXPECT_EQ(identifiers(manager, true), before);
    PhysicalDevice* reader = manager.findPhysicalDevice(kReader.c_str());
    ASSERT_NE(reader, nullptr);
    // The unique path does follow the new kernel name. It tells where a device is now, while the
    // identifier tells which device it is.
    EXPECT_EQ(reader->getUniquePath(), other.devRoot() + "/sdc");
}

TEST_F(FixtureMachineTest, TwoDrivesWithTheSameIdentityAreBothKept)
{
    // A second reader of the same make and serial number on another port.
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-5";
    // The serial number belongs to the USB device's directory, above the SCSI host and the disk,
    // so it has to be found by going up the disk's path.
    fx.writeSys(usb + "/serial", "000000000819\n");
    KvTest::DiskSpec twin;
    twin.name = "sdd";
    twin.parentPath = usb + "/1-5:1.0/host8/target8:0:0/8:0:0:0";
    twin.dev = "8:48";
    twin.sizeSectors = 1000;
    twin.removable = true;
    // Vendor, model and serial are those of the first reader, so both disks arrive at the same
    // identifier. The size, the port and the device number differ but are not part of it.
    twin.deviceAttributes = {{"vendor", "Generic-"}, {"model", "SD/MMC"}, {"rev", "1.00"}};
    fx.addDisk(twin);
    auto manager = refreshedManager();
    PhysicalDevice* first = manager->findPhysicalDevice(kReader.c_str());
    // The second disk with an identifier already in use gets "#2" appended, so both can be found.
    // Which of the two readers gets the ending is left open by this test.
    PhysicalDevice* second = manager->findPhysicalDevice((kReader + "#2").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One side is turned into a std::string so that the text is compared; two plain C strings
    // would be compared by address and would differ even if the paths were equal.
    EXPECT_NE(std::string(first->getUniquePath()), second->getUniquePath());
}

TEST_F(FixtureMachineTest, MountedVolumeReadableWithoutProbeGetsTypeFromMountTable)
{
    // Probe errors are keyed by node path. Only the card's partition is refused, and the other
    // devices still get their answers.
    probe->probeErrors[node("sdb1")] = EACCES;
    // Has to exist before the refresh, because the message looked for below is written while the
    // devices are being read.
    KvTest::LogCapture log;
    auto manager = refreshedManager();
    LogicalDevice* volume = manager->findLogicalDevice(kReaderVolume.c_str());
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->isReady());
    EXPECT_TRUE(volume->isFormatted());
    // The mount table supplies the type when the probe fails, but it holds no label, so the label
    // stays empty. The free space is asked for at the mount point and does not need the probe.
    EXPECT_STREQ(volume->getFileSystemType(), "vfat");
    EXPECT_STREQ(volume->getVolumeLabel(), "");
    EXPECT_EQ(volume->getFreeBlockCount(), 1953u);
    bool logged = false;
    // 13 is the value of EACCES on Linux: the log line has to carry the failing node and the error
    // number.
    for (const auto& line : log.lines())
        logged = logged || line.find("blkid " + node("sdb1") + ": 13") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FixtureMachineTest, SpaceIsTakenOnlyFromTheVolumesOwnFileSystem)
{
    // Another file system mounted over the card's mount point answers for a different
    // device: no space figures rather than wrong ones.
    probe->spaceDevices["/media/user/CARD 1"] = "0:55";
    auto manager = refreshedManager();
    LogicalDevice* volume = manager->findLogicalDevice(kReaderVolume.c_str());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getFreeBlockCount(), 0u);
    // Used is 0 as well. Taking the missing free count as 0 and subtracting it from the size would
    // report the volume as completely full.
    EXPECT_EQ(volume->getUsedBlockCount(), 0u);
    EXPECT_TRUE(volume->isFormatted());
}

TEST_F(FixtureMachineTest, UsedBlocksNeverGoBelowZero)
{
    // 512 x 40,000,000 bytes are 40,000,000 free blocks, more than the 31,108,096 blocks of the
    // volume. The block counts are unsigned, so a plain subtraction would wrap round to a huge
    // number.
    probe->spaces["/media/user/CARD 1"] = {1, 512ull * 40000000, 512ull * 40000000};
    auto manager = refreshedManager();
    LogicalDevice* volume = manager->findLogicalDevice(kReaderVolume.c_str());
    // The free count is passed on as reported and is not cut to the volume's size; only the used
    // count is held at 0.
    EXPECT_EQ(volume->getFreeBlockCount(), 40000000u);
    EXPECT_EQ(volume->getUsedBlockCount(), 0u);
}

TEST_F(FixtureMachineTest, WritersRefuseMountedVolumesAndTheirDisks)
{
    auto manager = refreshedManager();
    Utils::BlockWriter* writer = nullptr;
    EXPECT_EQ(manager->findLogicalDevice(kReaderVolume.c_str())->openWriter(writer), Utils::resSharingViolation);
    // Writing to the disk would change the mounted volume beneath its file system, so one mounted
    // volume blocks the whole disk. For the virtio disk that is the root file system, which has no
    // partition.
    EXPECT_EQ(manager->findPhysicalDevice(kReader.c_str())->openWriter(writer), Utils::resSharingViolation);
    EXPECT_EQ(manager->findPhysicalDevice(kVirtio.c_str())->openWriter(writer), Utils::resSharingViolation);
    EXPECT_EQ(writer, nullptr);

    // An unmounted partition of a disk whose other partition is mounted: the volume may be
    // opened, the disk may not.
    LogicalDevice* blank = manager->findLogicalDevice((kSataBase + "\\PART6").c_str());
    ASSERT_EQ(blank->openWriter(writer), Utils::resOK);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->getBlockCount(), 1000000u);
    EXPECT_EQ(writer->getOptimalBlockCount(), 0u);
    // Released before the disk is tried, so that the refusal below comes from the mounted
    // partition and not from this writer. Clearing the pointer keeps the released object from
    // being used again.
    manager->releaseWriter(writer);
    writer = nullptr;
    EXPECT_EQ(manager->findPhysicalDevice(kSata.c_str())->openWriter(writer), Utils::resSharingViolation);
}

TEST_F(FixtureMachineTest, ReadOnlyFlagMakesDevicesReadOnly)
{
    // Only the disk's own ro attribute is changed, yet the volume on it has to become read-only
    // and lose write access too.
    fx.writeSys("/devices/virtual/block/loop0/ro", "1\n");
    auto manager = refreshedManager();
    PhysicalDevice* loop = manager->findPhysicalDevice(kLoop.c_str());
    LogicalDevice* volume = manager->findLogicalDevice(kLoopVolume.c_str());
    EXPECT_TRUE(loop->isReadOnly());
    EXPECT_FALSE(loop->hasWriteAccess());
    EXPECT_TRUE(loop->hasReadAccess());
    EXPECT_TRUE(volume->isReadOnly());
    EXPECT_FALSE(volume->hasWriteAccess());
    Utils::BlockWriter* writer = nullptr;
    EXPECT_EQ(loop->openWriter(writer), Utils::resReadOnly);
    EXPECT_EQ(volume->openWriter(writer), Utils::resReadOnly);
}

TEST_F(FixtureMachineTest, ReadersReadTheNodeAtTheDevicesBlockValues)
{
    std::string content(8192, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    // The node file holds 16 blocks, while sysfs gives the partition 409600. The reader's block
    // count has to be the one from sysfs, not one worked out from the file's length.
    fx.writeNode("sda5", content);
    auto manager = refreshedManager();
    LogicalDevice* volume = manager->findLogicalDevice((kSataBase + "\\PART5").c_str());
    Utils::BlockReader* reader = nullptr;
    ASSERT_EQ(volume->openReader(reader), Utils::resOK);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getBlockSize(), 512u);
    EXPECT_EQ(reader->getBlockCount(), 409600u);
    EXPECT_EQ(reader->getOptimalBlockCount(), 0u);
    std::string buffer(2048, '\0');
    // Blocks 12 to 15 are the bytes from 6144 to 8191, the last 2048 bytes that were written to
    // the node.
    ASSERT_EQ(reader->readBlocks(12, 4, buffer.data()), Utils::resOK);
    EXPECT_EQ(buffer, content.substr(12 * 512, 2048));
    // Block numbers start at 0, so 409599 is the last valid one and 409600 is the first that has
    // to be refused.
    EXPECT_EQ(reader->readBlocks(409600, 1, buffer.data()), Utils::resOutOfBounds);
    manager->releaseReader(reader);
}

TEST_F(FixtureMachineTest, MissingNodeLeavesTheDiskListedButNotOpenable)
{
    // Only the node goes; the disk's sysfs entries stay. That is why the disk is still listed and
    // present, but reports not ready, read-only and no read access.
    std::filesystem::remove(node("sda"));
    auto manager = refreshedManager();
    PhysicalDevice* disk = manager->findPhysicalDevice(kSata.c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->isDevicePresent());
    EXPECT_FALSE(disk->isReady());
    EXPECT_TRUE(disk->isReadOnly());
    EXPECT_FALSE(disk->hasReadAccess());
    Utils::BlockReader* reader = nullptr;
    EXPECT_EQ(disk->openReader(reader), Utils::resNotReady);
    // The disk keeps its three volumes: the missing node affects opening the disk, not the links
    // to its partitions.
    EXPECT_EQ(disk->getLogicalDeviceCount(), 3u);
}

TEST_F(FixtureMachineTest, ExtendedContainerWithoutProbeAnswerIsRecognisedFromSysfs)
{
    // Takes away the probe's answer for the container as well as its permission to read it, so
    // nothing from the probe can mark sda2 as extended. If it went unrecognised, it would show up
    // as a fourth volume, PART2.
    probe->volumes.erase(node("sda2"));
    probe->probeErrors[node("sda2")] = EACCES;
    auto manager = refreshedManager();
    EXPECT_EQ(manager->findLogicalDevice((kSataBase + "\\PART2").c_str()), nullptr);
    EXPECT_EQ(manager->findPhysicalDevice(kSata.c_str())->getLogicalDeviceCount(), 3u);
}

TEST_F(FixtureMachineTest, MissingMountTableLeavesVolumesUnmounted)
{
    // refreshedManager() still expects resOK, so a missing mount table must not count as a failed
    // refresh.
    std::filesystem::remove(fx.mountInfoPath());
    auto manager = refreshedManager();
    LogicalDevice* volume = manager->findLogicalDevice(kReaderVolume.c_str());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getMountPointCount(), 0u);
    EXPECT_TRUE(volume->isReady());
    // The virtio disk's whole-disk file system is known only from the mount table.
    EXPECT_EQ(manager->findLogicalDevice(kVirtioVolume.c_str()), nullptr);
    // The disk itself remains in the list, with no volume linked to it.
    EXPECT_EQ(manager->findPhysicalDevice(kVirtio.c_str())->getLogicalDeviceCount(), 0u);
}

TEST_F(FixtureMachineTest, RefreshLogsTheDeviceMaps)
{
    KvTest::LogCapture log;
    auto manager = refreshedManager();
    std::vector<std::string> mapLines;
    // Only the lines from the BEGIN marker to the END marker are collected, so the same
    // identifiers logged elsewhere cannot satisfy the check.
    bool inside = false;
    for (const auto& line : log.lines()) {
        if (line.find("==BEGIN PHYSICAL DEVICE MAP==") != std::string::npos)
            inside = true;
        // Cuts off everything up to the first ": ", which the log puts before the message. The
        // indentation after it has to survive, because the depth of a line is part of what is
        // compared.
        if (inside)
            mapLines.push_back(line.substr(line.find(": ") + 2));
        if (line.find("==END PHYSICAL DEVICE MAP==") != std::string::npos)
            break;
    }
    // Two more spaces for each level: disk, volume, mount point.
    const std::vector<std::string> readerPart = {"  " + kReader, "    " + kReaderVolume, "      /media/user/CARD 1",
                                                 "      /mnt/card"};
    // std::search looks for the four lines as one unbroken run, so the volume must come directly
    // below its own disk. Where the run lies among the other disks does not matter.
    EXPECT_NE(std::search(mapLines.begin(), mapLines.end(), readerPart.begin(), readerPart.end()), mapLines.end());
}

} // namespace

namespace {

TEST(HostileSysfs, MalformedAttributesAreBoundedAndNeverTrusted)
{
    // Does not use the standard machine: the tree holds this one disk only, so the counts and
    // indexes below refer to it alone.
    SysfsFixture fx;
    auto probe = std::make_shared<FakeSystemProbe>();
    KvTest::DiskSpec disk;
    disk.name = "sdx";
    disk.parentPath = "/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0";
    disk.dev = "8:96";
    disk.sizeSectors = 4096;
    disk.logicalBlockSize = 3; // not a block size: 512 is used
    disk.deviceAttributes = {{"vendor", "ATA"}, {"model", std::string(10000, 'M')}};
    fx.addDisk(disk);
    // A serial page claiming 65,535 bytes but holding three, with control characters.
    fx.writeSys(disk.parentPath + "/vpd_pg80", std::string("\0\x80\xff\xff" "A\x01Z", 7));
    // A node name pointing out of /dev.
    fx.writeSys(disk.parentPath + "/block/sdx/uevent", "MAJOR=8\nMINOR=96\nDEVNAME=../../etc/passwd\n");
    // Partitions whose byte offsets overflow, or whose numbers do not parse.
    fx.addPartition("sdx", "sdx1", 1, 0xFFFFFFFFFFFFFFFFull / 256, 16, "8:97");
    // 0xFFFFFFFFFFFFFFFF / 256 is 2^56 - 1 sectors; times 512 that is 2^65 - 512 bytes, more than
    // 64 bits can hold. For sdx1 the large value is in the other argument, so both places are
    // checked.
    fx.addPartition("sdx", "sdx2", 2, 2048, 0xFFFFFFFFFFFFFFFFull / 256, "8:98");
    fx.addPartition("sdx", "sdx3", 3, 100, 50, "8:99");
    // Overwrites the valid size just added. The number is far above 2^64, about 1.8 x 10^19, so it
    // cannot be read as a 64-bit value.
    fx.writeSys(disk.parentPath + "/block/sdx/sdx3/size", "99999999999999999999999\n");
    fx.addPartition("sdx", "sdx4", 4, 200, 100, "8:100");
    fx.writeSys(disk.parentPath + "/block/sdx/sdx4/dev", "8:x\n");

    Linux::DeviceManagerImpl manager(fx.context(probe));
    manager.refresh();
    ASSERT_EQ(manager.getPhysicalDeviceCount(), 1u);
    PhysicalDevice* drive = manager.getPhysicalDevice(0);
    EXPECT_EQ(drive->getBlockSize(), 512u);
    EXPECT_EQ(drive->getBlockCount(), 4096u);
    // The claimed length is limited to the bytes that exist, and the control character between the
    // two letters is dropped, leaving AZ.
    EXPECT_STREQ(drive->getHardwareSerial(), "AZ");
    EXPECT_EQ(std::string(drive->getHardwareModel()).size(), 4096u); // attributes are read up to 4 KiB
    // The path falls back to the kernel name below the device root, and the name from uevent is
    // not used.
    EXPECT_EQ(drive->getUniquePath(), fx.devRoot() + "/sdx");
    // Offsets that overflow are no volumes; an unreadable size is an empty volume that is
    // not ready; an unreadable device number still yields a volume.
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < manager.getLogicalDeviceCount(); ++i)
        paths.push_back(manager.getLogicalDevice(i)->getUniquePath());
    EXPECT_EQ(paths, (std::vector<std::string>{fx.devRoot() + "/sdx3", fx.devRoot() + "/sdx4"}));
    // Index 0 is sdx3, the partition with the unreadable size, as the path list just above shows.
    LogicalDevice* badSize = manager.getLogicalDevice(0);
    EXPECT_FALSE(badSize->isReady());
    EXPECT_TRUE(badSize->isReadOnly());
}

} // namespace
