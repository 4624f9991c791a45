// Names of the device enumerations, ATA strings, the mount table and the linking of disks
// and volumes.

#include "testsupport/LogCapture.h"
#include "devices/Linux/src/MountTable.h"
#include "devices/src/AtaString.h"
#include "devices/src/DeviceLinker.h"
#include "devices/src/DeviceTypes.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Devices;

TEST(DeviceTypes, NamesAndValuesOutsideTheEnumerations)
{
    EXPECT_EQ(toString(btOther), "btOther");
    // A value without a name is shown as its type and number instead of being mapped to a wrong
    // name, so an unexpected value can still be recognised in a log.
    EXPECT_EQ(toString(static_cast<EBusType>(9)), "(EBusType)9");
    EXPECT_EQ(toString(btSATA), "btSATA");
    EXPECT_EQ(toString(dcVirtual), "dcVirtual");
    EXPECT_EQ(toString(static_cast<EDeviceClass>(4)), "(EDeviceClass)4");
    EXPECT_EQ(toString(pdtOther), "pdtOther");
    // 4,000,000,000 is above 2,147,483,647, the largest signed 32-bit value; it would come out
    // negative if it were printed as a signed int.
    EXPECT_EQ(toString(static_cast<EPhysicalDeviceType>(4000000000u)), "(EPhysicalDeviceType)4000000000");
    EXPECT_EQ(toString(ldtCDDVD), "ldtCDDVD");
    EXPECT_EQ(toString(static_cast<ELogicalDeviceType>(6)), "(ELogicalDeviceType)6");

    std::ostringstream out;
    // Streaming has to give the same names as toString(). These enumerations convert to integers
    // by themselves, so without their own operators the stream would print plain numbers.
    out << pdtRemovableDisk << "," << static_cast<EBusType>(9) << "," << ldtUnknown;
    EXPECT_EQ(out.str(), "pdtRemovableDisk,(EBusType)9,ldtUnknown");
}

TEST(AtaString, HighByteFirstAndTrimmed)
{
    // "  Sams ung" in ATA order: each word holds its first character in the high byte.
    const std::uint8_t data[] = {' ', ' ', 'a', 'S', 's', 'm', 'u', ' ', 'g', 'n', '\t', ' '};
    // The count is in 16-bit words: 6 words are 12 bytes. Swapping each pair gives "  Sams ung"
    // followed by a space and a tab; the ends are trimmed and the space in the middle stays.
    EXPECT_EQ(decodeAtaString(data, 6), "Sams ung");
    // The first word is two spaces, so trimming leaves nothing.
    EXPECT_EQ(decodeAtaString(data, 1), "");
    EXPECT_EQ(decodeAtaString(data, 0), "");
}

TEST(MountTable, ParsesEntriesDecodesEscapesAndSkipsBrokenLines)
{
    Linux::MountTable table;
    // The first line has two optional fields before the lone "-", so the file system type has to
    // be found from that separator and not by column. In \0401 the escape is exactly three digits
    // long: \040 is a space and the 1 is text. The last entry has no newline and must still be
    // read.
    table.parse("36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
                "41 27 8:17 / /media/user/CARD\\0401\\011tab rw,nosuid - vfat /dev/sdb1 rw\n"
                "42 27 8:17 / /back\\134slash rw - vfat /dev/sdb1 rw\n"
                "43 27 8:x / /broken rw - vfat /dev/sdb1 rw\n"
                "44 27 8:18 / /no-separator rw vfat /dev/sdb2 rw\n"
                "45 27 8:19 / /short\n"
                "\n"
                "46 27 0:55 / /home rw - btrfs /dev/nvme0n1p3 rw");
    const auto& entries = table.getEntries();
    // Eight lines go in. The ones with device 8:x, without a separator, cut short or empty are
    // skipped, and they do not stop the lines after them from being read.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/mnt/parent");
    EXPECT_EQ(entries[0].fsType, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_EQ(entries[1].mountPoint, "/media/user/CARD 1\ttab");
    EXPECT_EQ(entries[2].mountPoint, "/back\\slash");
    EXPECT_EQ(entries[3].fsType, "btrfs");
    // Major number 0 is a valid value, found here with btrfs, and must not be taken for a failed
    // parse.
    EXPECT_EQ(entries[3].major, 0u);
}

TEST(MountTable, EscapesThatAreNotOctalStayAsTheyAre)
{
    // 8 is not an octal digit. The next case ends after two digits, \000 would put a null
    // character into the path, and \777 is 511, which does not fit in a byte: all four stay
    // unchanged.
    EXPECT_EQ(Linux::MountTable::decodeEscapes("a\\08b"), "a\\08b");
    EXPECT_EQ(Linux::MountTable::decodeEscapes("end\\04"), "end\\04");
    EXPECT_EQ(Linux::MountTable::decodeEscapes("\\000zero"), "\\000zero");
    EXPECT_EQ(Linux::MountTable::decodeEscapes("\\777"), "\\777");
    // Octal 101 is 65, the letter A, and octal 102 is 66, the letter B.
    EXPECT_EQ(Linux::MountTable::decodeEscapes("\\101\\102"), "AB");
}

TEST(MountTable, UnreadableFileGivesAnEmptyTable)
{
    Linux::MountTable table;
    // Fills the table first, so the check below shows that a failed load() clears old entries and
    // does not leave them to be taken for current mounts.
    table.parse("46 27 0:55 / /home rw - btrfs /dev/x rw\n");
    EXPECT_FALSE(table.load("/nonexistent/mountinfo"));
    EXPECT_TRUE(table.getEntries().empty());
}

namespace {

// Builds a record with just the fields the linker tests set: disks and volumes are given extents,
// optical drives and their media a device number. Both arguments are taken by value and moved in.
DeviceInfo record(EInterfaceClass cls, std::vector<DeviceUtils::BlockRange> extents, std::string devNumber = {})
{
    DeviceInfo info;
    info.interfaceClass = cls;
    info.extents = std::move(extents);
    info.deviceNumber = std::move(devNumber);
    return info;
}

} // namespace

TEST(DeviceLinker, NestedExtentsKeepOnlyTheInnermost)
{
    struct Case {
        const char* name;
        std::vector<DeviceUtils::BlockRange> in;
        std::vector<DeviceUtils::BlockRange> out;
    };
    // Each range is owner, offset, length. The container covers 100 to 1000 and goes because it
    // holds 200 to 300 and 400 to 900. Only ranges later in the list count, so order matters. In
    // the last case the second end, 2^64 - 6 + 10, would wrap to 4 and look as if it lay inside
    // the first range.
    const std::vector<Case> cases = {
        {"extended container holding two logicals",
         {{1, 0, 100}, {1, 100, 900}, {1, 200, 100}, {1, 400, 500}},
         {{1, 0, 100}, {1, 200, 100}, {1, 400, 500}}},
        {"identical extents: the first goes", {{1, 0, 100}, {1, 0, 100}}, {{1, 0, 100}}},
        {"same place on another disk is not nested", {{1, 0, 1000}, {2, 10, 10}}, {{1, 0, 1000}, {2, 10, 10}}},
        {"overlap without containment", {{1, 0, 100}, {1, 50, 100}}, {{1, 0, 100}, {1, 50, 100}}},
        {"a later container is kept when it holds nothing after it", {{1, 10, 10}, {1, 0, 100}},
         {{1, 10, 10}, {1, 0, 100}}},
        {"no overflow at the end of the address space",
         {{1, ~0ull - 10, 10}, {1, ~0ull - 5, 10}},
         {{1, ~0ull - 10, 10}, {1, ~0ull - 5, 10}}},
    };
    for (const auto& c : cases) {
        // A copy, because removeNestedExtents() changes the list in place and the cases are const.
        auto extents = c.in;
        DeviceLinker::removeNestedExtents(extents);
        // ASSERT, so that the loop below does not index past the end of c.out when too many ranges
        // are left.
        ASSERT_EQ(extents.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < extents.size(); ++i) {
            EXPECT_EQ(extents[i].owner, c.out[i].owner) << c.name;
            EXPECT_EQ(extents[i].offset, c.out[i].offset) << c.name;
            EXPECT_EQ(extents[i].length, c.out[i].length) << c.name;
        }
    }
}

TEST(DeviceLinker, DisksLinkTheVolumesInsideTheirPartitions)
{
    // Disk a's second range, 1000 to 10000, is an extended container around the two ranges after
    // it. If it were kept, LD:5 and LD:6 would each lie inside two ranges and be linked twice.
    DeviceLinker::RecordMap disks = {
        {"PD:a", record(icDisk, {{7, 0, 1000}, {7, 1000, 9000}, {7, 2000, 1000}, {7, 4000, 1000}})},
        {"PD:b", record(icDisk, {{8, 0, 5000}})},
        {"PD:empty", record(icDisk, {})},
    };
    DeviceLinker::RecordMap volumes = {
        {"LD:1", record(icVolume, {{7, 0, 1000}})},
        {"LD:5", record(icVolume, {{7, 2000, 1000}})},
        {"LD:6", record(icVolume, {{7, 4000, 1000}})},
        {"LD:span", record(icVolume, {{8, 0, 100}, {8, 200, 100}})},
        {"LD:elsewhere", record(icVolume, {{9, 0, 100}})},
    };
    DeviceLinker::LinkMap diskToVolume, volumeToDisk;
    DeviceLinker::link(disks, volumes, diskToVolume, volumeToDisk);
    EXPECT_EQ(DeviceLinker::linkedTo(diskToVolume, "PD:a"), (std::vector<std::string>{"LD:1", "LD:5", "LD:6"}));
    // One link per containing pair.
    EXPECT_EQ(DeviceLinker::linkedTo(diskToVolume, "PD:b"), (std::vector<std::string>{"LD:span", "LD:span"}));
    EXPECT_TRUE(DeviceLinker::linkedTo(diskToVolume, "PD:empty").empty());
    EXPECT_EQ(DeviceLinker::linkedTo(volumeToDisk, "LD:5"), (std::vector<std::string>{"PD:a"}));
    // Owner 9 belongs to none of the disks, so the volume stays without a link.
    EXPECT_TRUE(DeviceLinker::linkedTo(volumeToDisk, "LD:elsewhere").empty());
    // A disk that gets no link, like PD:empty, keeps its record, unlike the optical drives in the
    // next test.
    EXPECT_EQ(disks.size(), 3u);
}

TEST(DeviceLinker, OpticalDrivesLinkTheVolumeOfTheirOwnDevice)
{
    // These records have no extents, so the device number is all there is to match on. The second
    // argument sets how many different paths the record holds.
    auto drive = [](std::string dev, int paths) {
        DeviceInfo info = record(icCdrom, {}, std::move(dev));
        for (int i = 0; i < paths; ++i)
            info.cdromPaths.insert("/dev/sr" + std::to_string(i));
        return info;
    };
    auto medium = [](std::string dev, int paths) {
        DeviceInfo info = record(icVolume, {}, std::move(dev));
        for (int i = 0; i < paths; ++i)
            info.volumePaths.insert("/dev/v" + std::to_string(i));
        return info;
    };
    DeviceLinker::RecordMap disks = {
        {"PD:cd", drive("11:0", 1)},
        {"PD:unknown", drive("", 1)},    // no device number: must not match an unknown volume
        {"PD:twopaths", drive("11:2", 2)},
        {"PD:novolume", drive("11:3", 1)},
        {"PD:twovolumepaths", drive("11:4", 1)},
    };
    DeviceLinker::RecordMap volumes = {
        {"LD:a-unknown", medium("", 1)},
        {"LD:cd", medium("11:0", 1)},
        {"LD:twopaths", medium("11:2", 1)},
        {"LD:twovolumepaths", medium("11:4", 2)},
    };
    KvTest::LogCapture log;
    DeviceLinker::LinkMap diskToVolume, volumeToDisk;
    DeviceLinker::link(disks, volumes, diskToVolume, volumeToDisk);
    EXPECT_EQ(DeviceLinker::linkedTo(diskToVolume, "PD:cd"), (std::vector<std::string>{"LD:cd"}));
    // link() changes the map it is given: optical drives that cannot be paired are erased, here
    // four of five. A caller must not rely on pointers or iterators to those records afterwards.
    EXPECT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks.count("PD:cd"), 1u);
    EXPECT_TRUE(DeviceLinker::linkedTo(volumeToDisk, "LD:a-unknown").empty());

    int unhandled = 0, notFound = 0;
    for (const auto& line : log.lines()) {
        // find() gives a position or npos, and the comparison adds 1 for each line that contains
        // the text.
        unhandled += line.find("Unhandled number of CDROMDIPaths: 2") != std::string::npos;
        notFound += line.find("Could not find volume for: ") != std::string::npos;
    }
    EXPECT_EQ(unhandled, 1);
    // The three are the drive with no device number, the one with no volume, and the one whose
    // volume has two paths. The drive with two paths of its own is counted by the other message.
    EXPECT_EQ(notFound, 3);
}
