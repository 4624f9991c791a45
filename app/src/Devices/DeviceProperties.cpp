/*
 * Turns a device reference into named texts and into a key for sorting. The common keys are added
 * first, then those of the device's class, then those of its first related volume or disk; null
 * strings become empty and enumeration values become their names. The property list keeps the
 * first text for a name, so this order decides which text wins if a name is added twice. The sort
 * key is built separately, straight from the device, and needs no property list.
 */
#include "app/src/Devices/DeviceProperties.h"

#include "app/src/Devices/DevicePropertyList.h"
#include "core/src/TextUtils.h"
#include "engine/src/DeviceReference.h"
#include "settings/src/VariableSet.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace KVApp {

namespace {

// The array's length N is deduced, so the bounds test follows the table. A name's position is its
// enumeration value: new names must be inserted at their value's index, or every later name
// shifts.
template <std::size_t N>
std::string tableText(const char* const (&names)[N], std::uint32_t value)
{
    return value < N ? names[value] : std::string();
}

std::string number(std::uint64_t value)
{
    // The largest 64-bit value has 20 digits, so 24 characters are enough and to_chars cannot run
    // out of room. It writes no terminator, which is why the string is built from the returned end
    // pointer.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    return std::string(digits, end);
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

// Constructing a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string text(const char* value)
{
    return value ? value : "";
}

// Hardware texts come padded with blanks (SCSI INQUIRY fields) or tabs.
std::string trimmed(const char* value)
{
    return Utils::trim(text(value));
}

// The sort's type code: removable disks, floppies, CD/DVD, fixed disks, then the rest.
const char* typeCode(std::uint32_t type)
{
    // One switch serves disks and volumes because both name tables number their types alike: 1
    // fixed, 2 removable, 3 CD/DVD, 4 floppy. A floppy (4) gives "1_" and so sorts before a CD/DVD
    // (3), which gives "2_".
    switch (type) {
    case 2:
        return "0_";
    case 4:
        return "1_";
    case 3:
        return "2_";
    case 1:
        return "3_";
    default:
        return "9_";
    }
}

// Called for the device itself only, not for its related volume or disk, so Identifier, BlockCount
// and the other common keys describe the device that was asked about.
void addCommonProperties(const KV::DeviceReference& device, DevicePropertyList& properties)
{
    properties.add("BlockCount", number(device.getBlockCount()));
    properties.add("BlockSize", number(device.getBlockSize()));
    properties.add("Identifier", text(device.getIdentifier()));
    properties.add("DeviceClass", deviceClassText(device.getDeviceClass()));
    properties.add("PropertyIdentifier", text(device.getPropertyIdentifier()));
    properties.add("ReadOnly", flag(device.isReadOnly()));
    properties.add("Ready", flag(device.isReady()));
    properties.add("ReadAccess", flag(device.hasReadAccess()));
    properties.add("WriteAccess", flag(device.hasWriteAccess()));
    properties.add("UniquePath", text(device.getUniquePath()));
}

} // namespace

std::string deviceClassText(std::uint32_t value)
{
    static const char* const kNames[] = {"dcUnknown", "dcPhysical", "dcLogical", "dcVirtual"};
    return tableText(kNames, value);
}

std::string busTypeText(std::uint32_t value)
{
    static const char* const kNames[] = {"btUnknown", "btATAPI", "btUSB",    "btFireWire",
                                         "btSCSI",    "btSATA",  "btFloppy", "btOther"};
    return tableText(kNames, value);
}

std::string physicalDeviceTypeText(std::uint32_t value)
{
    static const char* const kNames[] = {"pdtUnknown", "pdtFixedDisk", "pdtRemovableDisk",
                                         "pdtCDDVD",   "pdtFloppy",    "pdtOther"};
    return tableText(kNames, value);
}

std::string logicalDeviceTypeText(std::uint32_t value)
{
    static const char* const kNames[] = {"ldtUnknown", "ldtFixedDisk", "ldtRemovableDisk",
                                         "ldtCDDVD",   "ldtFloppy",    "ldtOther"};
    return tableText(kNames, value);
}

void addPhysicalDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties)
{
    Devices::PhysicalDevice* disk = device.getPhysicalDevice();
    if (!disk)
        return;
    properties.add("BusType", busTypeText(disk->getBusType()));
    properties.add("DevicePresent", flag(disk->isDevicePresent()));
    // The type keys differ between disks and volumes, so a combined list can hold both
    // PhysicalDeviceType and LogicalDeviceType.
    properties.add("PhysicalDeviceType", physicalDeviceTypeText(disk->getDeviceType()));
    properties.add("HardwareModel", trimmed(disk->getHardwareModel()));
    properties.add("HardwareRevision", trimmed(disk->getHardwareRevision()));
    properties.add("HardwareSerial", trimmed(disk->getHardwareSerial()));
    properties.add("HardwareVendor", trimmed(disk->getHardwareVendor()));
    properties.add("LogicalDeviceCount", number(disk->getLogicalDeviceCount()));
    properties.add("MediaPresent", flag(disk->isMediaPresent()));
    properties.add("MediaSerial", text(disk->getMediaSerial()));
}

void addLogicalDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties)
{
    Devices::LogicalDevice* volume = device.getLogicalDevice();
    if (!volume)
        return;
    properties.add("LogicalDeviceType", logicalDeviceTypeText(volume->getDeviceType()));
    properties.add("Formatted", flag(volume->isFormatted()));
    properties.add("FreeBlockCount", number(volume->getFreeBlockCount()));
    properties.add("FreeReservedBlockCount", number(volume->getFreeReservedBlockCount()));
    // Two mount points give MountCount "2" with the keys MountPoint0 and MountPoint1.
    const std::uint32_t mountCount = volume->getMountPointCount();
    properties.add("MountCount", number(mountCount));
    for (std::uint32_t i = 0; i < mountCount; ++i)
        properties.add("MountPoint" + number(i), text(volume->getMountPoint(i)));
    // An unmounted volume still gets an empty MountPoint0, so a lookup of that key finds a text
    // for any volume.
    if (mountCount == 0)
        properties.add("MountPoint0", std::string());
    const std::uint32_t diskCount = volume->getPhysicalDeviceCount();
    properties.add("PhysicalDeviceCount", number(diskCount));
    for (std::uint32_t i = 0; i < diskCount; ++i)
        properties.add("PhysicalDevice" + number(i), text(volume->getPhysicalDeviceIdentifier(i)));
    properties.add("UsedBlockCount", number(volume->getUsedBlockCount()));
    properties.add("VolumeLabel", text(volume->getVolumeLabel()));
    properties.add("VolumeSerial", text(volume->getVolumeSerial()));
}

void addVirtualDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties)
{
    Devices::VirtualDevice* image = device.getVirtualDevice();
    if (!image)
        return;
    properties.add("FileName", text(image->getFilePath()));
    properties.add("BeginOffset", number(image->getStartOffset()));
    properties.add("EndOffset", number(image->getEndOffset()));
}

void getDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties)
{
    addCommonProperties(device, properties);
    switch (device.getDeviceClass()) {
    case Devices::dcPhysical:
        addPhysicalDeviceProperties(device, properties);
        // Only the first volume contributes. A disk with three volumes reports LogicalDeviceCount
        // "3" but the label and mount points of one.
        if (const KV::DeviceReference* volume = device.getFirstLogicalDevice())
            addLogicalDeviceProperties(*volume, properties);
        break;
    case Devices::dcLogical:
        addLogicalDeviceProperties(device, properties);
        if (const KV::DeviceReference* disk = device.getFirstPhysicalDevice())
            addPhysicalDeviceProperties(*disk, properties);
        break;
    case Devices::dcVirtual:
        addVirtualDeviceProperties(device, properties);
        break;
    default:
        break;
    }
}

void getDeviceProperties(const KV::DeviceReference& device, Translation::VariableSet& properties)
{
    // Going through a list makes both overloads derive the same pairs, including which text wins
    // for a repeated name.
    DevicePropertyList list;
    getDeviceProperties(device, list);
    list.copyTo(properties);
}

std::string getDeviceSortKey(const KV::DeviceReference& device)
{
    switch (device.getDeviceClass()) {
    case Devices::dcPhysical: {
        Devices::PhysicalDevice* disk = device.getPhysicalDevice();
        // A fixed disk of model "M1" with serial "77" gives "0_3_M1_77". The class digit comes
        // first, so disks stay ahead of volumes whatever their types.
        return std::string("0_") + typeCode(disk->getDeviceType()) + text(disk->getHardwareModel()) + "_" +
               text(disk->getHardwareSerial());
    }
    case Devices::dcLogical: {
        Devices::LogicalDevice* volume = device.getLogicalDevice();
        // "/" sorts below "Z" in byte order, so an absolute path always replaces this start value.
        // With "/home" and "/data" mounted, a fixed volume's key is "1_3_/data"; with nothing
        // mounted it is "1_3_ZZZ".
        std::string smallest = "ZZZ";
        for (std::uint32_t i = 0; i < volume->getMountPointCount(); ++i)
            smallest = std::min(smallest, text(volume->getMountPoint(i)));
        return std::string("1_") + typeCode(volume->getDeviceType()) + smallest;
    }
    case Devices::dcVirtual:
        return "2_" + text(device.getVirtualDevice()->getFilePath());
    default:
        return {};
    }
}

} // namespace KVApp
