#pragma once

// A machine made of fixture trees: a USB card reader with one FAT partition (mounted
// twice), a SATA disk with an extended partition holding two logical partitions, a
// CD-ROM drive without a disc, a loop device over an image file, a virtio disk holding a
// whole-disk file system, an eMMC with boot and RPMB areas, a floppy drive, and devices
// that are never listed (zram, ram, an unused loop device).

#include "FakeSystemProbe.h"
#include "SysfsFixture.h"

#include <string>
#include <utility>

namespace KvTest {

inline std::string serialPage(const std::string& serial)
{
    std::string page;
    page += '\0';
    page += '\x80';
    page += '\0';
    page += static_cast<char>(serial.size());
    return page + serial;
}

struct MachineOptions {
    // Where the card reader sits: its kernel name, device number and SCSI host (which
    // change from one plug-in to the next).
    std::string readerName = "sdb";
    std::string readerMajorMinor = "8:16";
    std::string readerPartMajorMinor = "8:17";
    int readerHost = 6;
};

inline void addCardReader(SysfsFixture& fx, FakeSystemProbe& probe, const MachineOptions& o)
{
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    const std::string h = std::to_string(o.readerHost);
    fx.writeSys(usb + "/serial", "000000000819\n");
    fx.writeSys(usb + "/idVendor", "0bda\n");
    DiskSpec reader;
    reader.name = o.readerName;
    reader.parentPath = usb + "/1-4:1.0/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
    reader.dev = o.readerMajorMinor;
    reader.sizeSectors = 31116288;
    reader.removable = true;
    reader.deviceAttributes = {{"vendor", "Generic-"}, {"model", "SD/MMC          "}, {"rev", "1.00"}};
    fx.addDisk(reader);
    const std::string part = o.readerName + "1";
    fx.addPartition(o.readerName, part, 1, 8192, 31108096, o.readerPartMajorMinor);
    probe.volumes[fx.devRoot() + "/" + part] = {"vfat", "filesystem", "NIKON D750", "1A2B-3C4D", "", "dos", "0xc"};
}

inline void buildMachine(SysfsFixture& fx, FakeSystemProbe& probe, const MachineOptions& o = {})
{
    // Device nodes of the fake probe are named by the fixture's /dev root.
    const std::string dev = fx.devRoot();

    // USB card reader.
    addCardReader(fx, probe, o);

    // SATA disk with an extended partition.
    DiskSpec sata;
    sata.name = "sda";
    sata.parentPath = "/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    sata.dev = "8:0";
    sata.sizeSectors = 1953525168;
    sata.deviceAttributes = {{"vendor", "ATA     "}, {"model", "Samsung SSD 860 "}, {"rev", "2B6Q"}};
    fx.addDisk(sata);
    fx.writeSys(sata.parentPath + "/vpd_pg80", serialPage("S3Z9NB0K123456A"));
    fx.addPartition("sda", "sda1", 1, 2048, 1048576, "8:1");
    fx.addPartition("sda", "sda2", 2, 1050624, 2, "8:2");
    fx.addPartition("sda", "sda5", 5, 1052672, 409600, "8:5");
    fx.addPartition("sda", "sda6", 6, 1464320, 1000000, "8:6");
    probe.volumes[dev + "/sda1"] = {"ext4", "filesystem", "data", "0b1e7c2a-58f1-4c39-9a2e-3f5a9d6c1b20", "", "dos", "0x83"};
    probe.volumes[dev + "/sda2"] = {"", "", "", "", "", "dos", "0x5"};
    probe.volumes[dev + "/sda5"] = {"vfat", "filesystem", "PHOTOS", "5E6F-7A8B", "", "dos", "0xb"};
    probe.identities[dev + "/sda"] = FakeSystemProbe::makeIdentity("Samsung SSD 860 EVO 500GB", "S3Z9NB0K123456A", "RVT02B6Q");

    // CD-ROM drive without a disc.
    DiskSpec cd;
    cd.name = "sr0";
    cd.parentPath = "/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
    cd.dev = "11:0";
    cd.sizeSectors = 0;
    cd.removable = true;
    cd.logicalBlockSize = 2048;
    cd.deviceAttributes = {{"vendor", "HL-DT-ST"}, {"model", "DVDRAM GH24NSD1"}, {"rev", "LG00"}};
    fx.addDisk(cd);

    // Loop device over an image file, and an unused one.
    DiskSpec loop;
    loop.name = "loop0";
    loop.parentPath = "/devices/virtual";
    loop.dev = "7:0";
    loop.sizeSectors = 2048000;
    loop.deviceLink = false;
    loop.blockAttributes = {{"loop/backing_file", "/srv/images/card.img"}, {"loop/offset", "0"}};
    fx.addDisk(loop);
    fx.addPartition("loop0", "loop0p1", 1, 2048, 2045952, "259:0");
    probe.volumes[dev + "/loop0p1"] = {"vfat", "filesystem", "IMAGE", "0000-0001", "", "dos", "0xc"};
    DiskSpec unusedLoop = loop;
    unusedLoop.name = "loop1";
    unusedLoop.dev = "7:1";
    unusedLoop.sizeSectors = 0;
    unusedLoop.blockAttributes = {};
    fx.addDisk(unusedLoop);

    // Virtio disk with a file system on the whole disk, mounted as root.
    DiskSpec virtio;
    virtio.name = "vda";
    virtio.parentPath = "/devices/pci0000:00/0000:00:02.0/virtio1";
    virtio.dev = "254:0";
    virtio.sizeSectors = 536870912;
    virtio.deviceAttributes = {{"vendor", "0x1af4"}};
    virtio.blockAttributes = {{"serial", "10166396101581588"}};
    fx.addDisk(virtio);

    // eMMC with its special areas.
    DiskSpec mmc;
    mmc.name = "mmcblk0";
    mmc.parentPath = "/devices/platform/fe320000.mmc/mmc_host/mmc0/mmc0:0001";
    mmc.dev = "179:0";
    mmc.sizeSectors = 30535680;
    mmc.deviceAttributes = {{"name", "DG4016"}, {"serial", "0x1A2B3C4D"}, {"fwrev", "0x5"}};
    fx.addDisk(mmc);
    fx.addPartition("mmcblk0", "mmcblk0p1", 1, 8192, 30527488, "179:1");
    for (const auto& [area, number] : {std::pair{"mmcblk0boot0", "179:8"}, {"mmcblk0boot1", "179:16"},
                                       {"mmcblk0rpmb", "179:24"}}) {
        DiskSpec special = mmc;
        special.name = area;
        special.dev = number;
        special.sizeSectors = 8192;
        special.deviceAttributes = {};
        fx.addDisk(special);
    }

    // Floppy drive (listed only on request).
    DiskSpec floppy;
    floppy.name = "fd0";
    floppy.parentPath = "/devices/platform/floppy.0";
    floppy.dev = "2:0";
    floppy.sizeSectors = 2880;
    floppy.removable = true;
    fx.addDisk(floppy);

    // Never listed.
    for (const auto& [name, number] : {std::pair{"zram0", "253:0"}, {"ram0", "1:0"}}) {
        DiskSpec virt;
        virt.name = name;
        virt.parentPath = "/devices/virtual";
        virt.dev = number;
        virt.sizeSectors = 16384;
        virt.deviceLink = false;
        fx.addDisk(virt);
    }

    fx.setMountInfo(
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
        "40 27 8:1 / /mnt/data rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "41 27 " + o.readerPartMajorMinor + " / /media/user/CARD\\0401 rw,nosuid - vfat /dev/" + o.readerName +
        "1 rw,uid=1000\n"
        "42 27 " + o.readerPartMajorMinor + " / /mnt/card rw - vfat /dev/" + o.readerName + "1 rw\n"
        "this line is not a mount entry\n");
    probe.spaceDevices["/media/user/CARD 1"] = o.readerPartMajorMinor;
    probe.spaces["/media/user/CARD 1"] = {15927345152, 1000000, 900000};
}

} // namespace KvTest
