// The property map of devices whose links cannot all be resolved, and the bus of an
// enumerator name.

#include "devices/Linux/src/PhysicalDeviceImpl.h"
#include "devices/src/DeviceManager.h"
#include "devices/src/PropertyMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Devices;

namespace {

// A manager that knows one volume.
class OneVolumeManager : public DeviceManager {
public:
    // The volume is kept as a bare pointer and must not be null, since findLogicalDevice reads its
    // identifier without a check; it must also outlive the manager.
    explicit OneVolumeManager(LogicalDevice* volume) : m_volume(volume) {}
    void setIncludeFloppy(bool) override {}
    void setIncludeOptical(bool) override {}
    Utils::Result refresh() override { return Utils::resOK; }
    std::uint32_t getPhysicalDeviceCount() override { return 0; }
    PhysicalDevice* findPhysicalDevice(const char*) override { return nullptr; }
    PhysicalDevice* getPhysicalDevice(std::uint32_t) override { return nullptr; }
    std::uint32_t getLogicalDeviceCount() override { return 1; }
    LogicalDevice* findLogicalDevice(const char* id) override
    {
        // Compares text, not pointers: "LD:known" finds the volume and "LD:gone" gives null, which
        // is how a test makes a link that cannot be resolved. Building the string needs a non-null
        // id.
        return std::string(id) == m_volume->getIdentifier() ? m_volume : nullptr;
    }
    LogicalDevice* getLogicalDevice(std::uint32_t i) override { return i == 0 ? m_volume : nullptr; }
    std::uint32_t getVirtualDeviceCount() override { return 0; }
    VirtualDevice* findVirtualDevice(const char*) override { return nullptr; }
    VirtualDevice* getVirtualDevice(std::uint32_t) override { return nullptr; }
    Utils::Result addVirtualDevice(const char*, std::uint64_t, std::uint64_t, std::uint32_t) override
    {
        return Utils::resNotImplemented;
    }
    Utils::Result removeVirtualDevice(const char*) override { return Utils::resNotFound; }
    void releaseReader(Utils::BlockReader* reader) override { delete reader; }
    void releaseWriter(Utils::BlockWriter* writer) override { delete writer; }

private:
    LogicalDevice* m_volume;
};

// Fixed answers for every device getter.
template <class Base>
class StubDevice : public Base {
public:
    // Not owned, and null until a test sets it, as it stays for the volume in both map tests.
    DeviceManager* manager = nullptr;
    std::string identifier;
    DeviceManager* getManager() override { return manager; }
    const char* getIdentifier() override { return identifier.c_str(); }
    const char* getUniquePath() override { return "/dev/stub"; }
    const char* getPropertyIdentifier() override { return ""; }
    bool hasReadAccess() override { return true; }
    bool hasWriteAccess() override { return false; }
    bool isReadOnly() override { return true; }
    bool isReady() override { return true; }
    std::uint32_t getBlockSize() override { return 512; }
    std::uint64_t getBlockCount() override { return 100; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    void refresh() override {}
    Utils::Result openReader(Utils::BlockReader*&) override { return Utils::resNotImplemented; }
    Utils::Result openWriter(Utils::BlockWriter*&) override { return Utils::resReadOnly; }
    bool isHardware() override { return true; }
};

class StubVolume : public StubDevice<LogicalDevice> {
public:
    std::vector<std::string> mountPoints;
    EDeviceClass getDeviceClass() override { return dcLogical; }
    ELogicalDeviceType getDeviceType() override { return ldtRemovableDisk; }
    std::uint32_t getMountPointCount() override { return static_cast<std::uint32_t>(mountPoints.size()); }
    // Past the end it answers null, and the count is read from the same vector, so a test may
    // change the vector between two fills and the two still agree.
    const char* getMountPoint(std::uint32_t i) override { return i < mountPoints.size() ? mountPoints[i].c_str() : nullptr; }
    std::uint32_t getPhysicalDeviceCount() override { return 0; }
    const char* getPhysicalDeviceIdentifier(std::uint32_t) override { return nullptr; }
    const char* getVolumeLabel() override { return ""; }
    const char* getVolumeSerial() override { return ""; }
    bool isFormatted() override { return false; }
    std::uint64_t getFreeBlockCount() override { return 0; }
    std::uint64_t getUsedBlockCount() override { return 0; }
    std::uint64_t getFreeReservedBlockCount() override { return 0; }
    const char* getFileSystemType() override { return ""; }
};

// Names its volumes by identifier only; their mount points can be reached only through the
// manager.
class StubDisk : public StubDevice<PhysicalDevice> {
public:
    std::vector<std::string> volumes;
    EDeviceClass getDeviceClass() override { return dcPhysical; }
    EPhysicalDeviceType getDeviceType() override { return pdtRemovableDisk; }
    // Blanks and tabs on both sides here, and trailing blanks in the model, let the test see that
    // the map holds trimmed text.
    const char* getHardwareVendor() override { return " \tGeneric\t "; }
    const char* getHardwareModel() override { return "Reader  "; }
    const char* getHardwareSerial() override { return ""; }
    const char* getHardwareRevision() override { return "1.0"; }
    const char* getMediaSerial() override { return ""; }
    bool isDevicePresent() override { return true; }
    bool isMediaPresent() override { return true; }
    // A number the test expects to have no name of its own, so that the map writes it as
    // "(EBusType)9".
    EBusType getBusType() override { return static_cast<EBusType>(9); }
    std::uint32_t getLogicalDeviceCount() override { return static_cast<std::uint32_t>(volumes.size()); }
    const char* getLogicalDeviceIdentifier(std::uint32_t i) override
    {
        return i < volumes.size() ? volumes[i].c_str() : nullptr;
    }
    std::uint32_t getPortNumber() override { return 3; }
};

} // namespace

TEST(PropertyMap, LinkedVolumesThatAreNoLongerListedAreLeftOut)
{
    StubVolume volume;
    volume.identifier = "LD:known";
    OneVolumeManager manager(&volume);
    StubDisk disk;
    disk.manager = &manager;
    disk.identifier = "PD:disk";
    // With the lost volume at index 0, the test can tell whether later entries move up. They must
    // not: LD:known stays LogicalDevice1, its index on the disk, and LogicalDeviceCount still
    // counts both links.
    disk.volumes = {"LD:gone", "LD:known"};

    PropertyMap map;
    fillPropertyMap(&disk, map);
    EXPECT_EQ(map.count("LogicalDevice0"), 0u);
    EXPECT_EQ(map.at("LogicalDevice1"), "LD:known");
    EXPECT_EQ(map.at("LogicalDeviceCount"), "2");
    // at() throws on an absent key, so this also asks that the entry exists, though the one volume
    // found has no mount points.
    EXPECT_EQ(map.at("MountPoints"), "");
    EXPECT_EQ(map.at("HardwareVendor"), "Generic");
    EXPECT_EQ(map.at("HardwareModel"), "Reader");
    EXPECT_EQ(map.at("BusType"), "(EBusType)9");
    EXPECT_EQ(map.at("PortNumber"), "3");

    volume.mountPoints = {"/media/a b", "/mnt/x"};
    // A fresh map is needed because filling does not replace a text already there: the first map
    // would keep its empty MountPoints.
    PropertyMap again;
    fillPropertyMap(&disk, again);
    // Mount points are joined with one space, and the space inside the first path is left as it
    // is.
    EXPECT_EQ(again.at("MountPoints"), "/media/a b /mnt/x");
}

TEST(PropertyMap, InsertingKeepsTheFirstText)
{
    StubVolume volume;
    volume.identifier = "LD:v";
    // The entry is there before the fill; the volume's own identifier, LD:v, must not replace it.
    PropertyMap map = {{"Identifier", "kept"}};
    fillPropertyMap(&volume, map);
    EXPECT_EQ(map.at("Identifier"), "kept");
    EXPECT_EQ(map.at("MountCount"), "0");
    EXPECT_EQ(map.count("MountPoint0"), 0u);
    // No expectation follows: a null device only has to return without a crash or an exception.
    fillPropertyMap(nullptr, map);
}

TEST(PhysicalDeviceBus, EnumeratorNamesCompareAsWholeCaseSensitiveText)
{
    // The near misses have their reasons: usbstor differs from USBSTOR only in case and USBSTOR2
    // only by a character at the end, so a comparison that ignores case or looks at a prefix would
    // fail here. Two names, SBP2 and 1394, share one bus, and a name that matches none, the empty
    // one included, gives btOther.
    const std::pair<const char*, EBusType> cases[] = {
        {"USBSTOR", btUSB}, {"usbstor", btOther}, {"SCSI", btSCSI}, {"IDE", btATAPI},   {"ATA", btSATA},
        {"FDC", btFloppy},  {"SBP2", btFireWire}, {"1394", btFireWire}, {"USBSTOR2", btOther}, {"", btOther},
        {"VIRTIO", btOther}, {"LOOP", btOther},
    };
    for (const auto& [name, bus] : cases)
        EXPECT_EQ(Linux::PhysicalDeviceImpl::busTypeOf(name), bus) << name;
}
