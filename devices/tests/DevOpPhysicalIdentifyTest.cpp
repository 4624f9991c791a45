// A disk whose names sysfs does not have asks the drive for IDENTIFY DEVICE through the
// device-operation layer (scripted transport); a disk with names, or whose IDENTIFY data
// the kernel keeps, is never sent a command.

#include "DevOpTestSupport.h"
#include "FixtureMachine.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

using namespace Devices;
using KvTest::DriveAnswer;
using KvTest::FakeDevOpTransport;
using KvTest::SgAnswer;

namespace {

// A disk behind a USB-to-SATA bridge that passes no INQUIRY names through.
void addBareBridgeDisk(KvTest::SysfsFixture& fx)
{
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/2-1";
    KvTest::DiskSpec disk;
    disk.name = "sdc";
    // The path ends in the host, target and unit levels below the USB interface, as sysfs nests a
    // SCSI disk behind a USB bridge.
    disk.parentPath = usb + "/2-1:1.0/host7/target7:0:0/7:0:0:0";
    disk.dev = "8:32";
    // SCSI disks use major 8 with 16 minors each, so sdc, the third, has minor 32.
    disk.sizeSectors = 976773168;
    // Vendor and model are present but blank, so a mere check that the attributes exist would take
    // them for names. The revision is not blank.
    disk.deviceAttributes = {{"vendor", "        "}, {"model", "                "}, {"rev", "0000"}};
    fx.addDisk(disk);
}

// Returns null when no device has that path. The tests look a disk up again after a refresh and do
// not reuse the earlier pointer.
PhysicalDevice* findByNode(DeviceManager& manager, const std::string& node)
{
    for (std::uint32_t i = 0; i < manager.getPhysicalDeviceCount(); ++i)
        if (manager.getPhysicalDevice(i)->getUniquePath() == node)
            return manager.getPhysicalDevice(i);
    return nullptr;
}

} // namespace

// Follows one nameless disk through two refreshes next to disks that need no command, and checks
// both the names shown and how often the transport was used.
TEST(DevOpPhysicalIdentify, BridgeWithoutNamesShowsTheDrivesOwn)
{
    KvTest::SysfsFixture fx;
    auto probe = std::make_shared<KvTest::FakeSystemProbe>();
    KvTest::buildMachine(fx, *probe);
    addBareBridgeDisk(fx);
    const auto id = KvTest::FakeSystemProbe::makeIdentity("WDC WD5000AAKX-00ERMA0", "WD-WCC2EXXXXXXX", "15.01H15");
    auto transport = std::make_shared<FakeDevOpTransport>();
    // Only operation code 0x85, the 16-byte ATA PASS-THROUGH, gets the identity; other CDBs
    // succeed without data. The drive command script is unset and answers ENOTTY, so the names
    // have to arrive through SG_IO.
    transport->onSgIo = [id](const std::vector<std::uint8_t>& cdb) {
        SgAnswer a;
        if (cdb[0] == 0x85)
            a.data.assign(id.begin(), id.end());
        return a;
    };
    auto context = fx.context(probe);
    context.transport = transport;
    Linux::DeviceManagerImpl manager(context);
    ASSERT_EQ(manager.refresh(), Utils::resOK);
    PhysicalDevice* disk = findByNode(manager, fx.devRoot() + "/sdc");
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk->getHardwareModel(), "WDC WD5000AAKX-00ERMA0");
    EXPECT_STREQ(disk->getHardwareSerial(), "WD-WCC2EXXXXXXX");
    EXPECT_STREQ(disk->getHardwareRevision(), "15.01H15");
    // IDENTIFY data has no separate vendor field, so the vendor stays empty and the maker's name
    // remains part of the model.
    EXPECT_STREQ(disk->getHardwareVendor(), "");
    EXPECT_EQ(transport->opened, transport->closed);

    // Only the bare disk was asked (the SATA disk's data comes from the kernel, the card
    // reader has names); a refresh answers from the cache.
    const std::size_t asked = transport->requests.size();
    // Makes the later comparison meaningful: with no requests at all, the unchanged count after
    // the second refresh would prove nothing.
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(transport->opened, 1);
    ASSERT_EQ(manager.refresh(), Utils::resOK);
    EXPECT_EQ(transport->requests.size(), asked);
    disk = findByNode(manager, fx.devRoot() + "/sdc");
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk->getHardwareModel(), "WDC WD5000AAKX-00ERMA0");
    PhysicalDevice* sata = findByNode(manager, fx.devRoot() + "/sda");
    ASSERT_NE(sata, nullptr);
    EXPECT_STREQ(sata->getHardwareModel(), "Samsung SSD 860 EVO 500GB");
}

// Here only the HDIO drive command is scripted and SG_IO answers EINVAL, so the identity can come
// from that route alone.
TEST(DevOpPhysicalIdentify, SmartIdentifyComesFirst)
{
    KvTest::SysfsFixture fx;
    auto probe = std::make_shared<KvTest::FakeSystemProbe>();
    addBareBridgeDisk(fx);
    const auto id = KvTest::FakeSystemProbe::makeIdentity("ST1000DM003", "Z1D0XXXX", "CC45");
    auto transport = std::make_shared<FakeDevOpTransport>();
    transport->onDriveCommand = [id](const std::uint8_t*) { return DriveAnswer{0, {id.begin(), id.end()}}; };
    auto context = fx.context(probe);
    context.transport = transport;
    // The capture starts before the manager exists, so that messages from its construction and
    // refresh are both caught.
    KvTest::LogCapture log;
    Linux::DeviceManagerImpl manager(context);
    ASSERT_EQ(manager.refresh(), Utils::resOK);
    PhysicalDevice* disk = findByNode(manager, fx.devRoot() + "/sdc");
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk->getHardwareModel(), "ST1000DM003");
    EXPECT_TRUE(log.contains("SMART IDENTIFY on " + fx.devRoot() + "/sdc succeeded, DeviceType is pdtFixedDisk"))
        << log.text();
}

// Drives that answer successfully but with useless data must not change the names. Each case also
// checks that the device is closed again.
TEST(DevOpPhysicalIdentify, UnusableAnswersLeaveTheNamesAlone)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint8_t> badSum(512, 0);
    const auto id = KvTest::FakeSystemProbe::makeIdentity("SOME DISK", "X", "1");
    // Starts from a usable identity so that the checksum is the only thing wrong with this block.
    // The signature matters: without it the last byte does not count as a checksum.
    badSum.assign(id.begin(), id.end());
    badSum[510] = 0xA5; // checksum signature with a wrong sum
    badSum[511] = 0x01;
    // The blank block has 0x20 at byte 510 and so no checksum signature, which leaves its blank
    // strings as the reason to reject it.
    const Case cases[] = {
        {"all zero", std::vector<std::uint8_t>(512, 0)},
        {"blank model", std::vector<std::uint8_t>(512, 0x20)},
        {"wrong checksum", badSum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture, transport and manager, so no cached answer from the
        // previous one can take effect.
        KvTest::SysfsFixture fx;
        auto probe = std::make_shared<KvTest::FakeSystemProbe>();
        addBareBridgeDisk(fx);
        auto transport = std::make_shared<FakeDevOpTransport>();
        const auto data = c.data;
        transport->onSgIo = [data](const std::vector<std::uint8_t>&) {
            SgAnswer a;
            a.data = data;
            return a;
        };
        // The same bytes are offered on the drive command route as on SG_IO, so falling back from
        // one to the other cannot produce a name.
        transport->onDriveCommand = [data](const std::uint8_t*) { return DriveAnswer{0, data}; };
        auto context = fx.context(probe);
        context.transport = transport;
        Linux::DeviceManagerImpl manager(context);
        ASSERT_EQ(manager.refresh(), Utils::resOK);
        PhysicalDevice* disk = findByNode(manager, fx.devRoot() + "/sdc");
        ASSERT_NE(disk, nullptr);
        EXPECT_STREQ(disk->getHardwareModel(), "");
        EXPECT_EQ(transport->opened, transport->closed);
    }
}
