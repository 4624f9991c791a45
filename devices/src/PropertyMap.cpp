#include "devices/src/PropertyMap.h"

#include "core/src/TextUtils.h"
#include "devices/src/DeviceManager.h"

#include <charconv>
#include <cstdint>

namespace Devices {

namespace {

std::string number(std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

const char* flag(bool value) { return value ? "true" : "false"; }

std::string text(const char* value) { return value ? value : ""; }

// Without leading and trailing blanks and tabs.
std::string trimmed(const char* value) { return Utils::trim(text(value)); }

void addCommon(Device* device, PropertyMap& map)
{
    map.emplace("BlockCount", number(device->getBlockCount()));
    map.emplace("BlockSize", number(device->getBlockSize()));
    map.emplace("Identifier", text(device->getIdentifier()));
    map.emplace("DeviceClass", toString(device->getDeviceClass()));
    map.emplace("OptimalBlockCount", number(device->getOptimalBlockCount()));
    map.emplace("PropertyIdentifier", text(device->getPropertyIdentifier()));
    map.emplace("ReadOnly", flag(device->isReadOnly()));
    map.emplace("Ready", flag(device->isReady()));
    map.emplace("ReadAccess", flag(device->hasReadAccess()));
    map.emplace("WriteAccess", flag(device->hasWriteAccess()));
    map.emplace("UniquePath", text(device->getUniquePath()));
}

void addPhysical(PhysicalDevice* disk, PropertyMap& map)
{
    map.emplace("BusType", toString(disk->getBusType()));
    map.emplace("DevicePresent", flag(disk->isDevicePresent()));
    map.emplace("DeviceType", toString(disk->getDeviceType()));
    map.emplace("HardwareModel", trimmed(disk->getHardwareModel()));
    map.emplace("HardwareRevision", trimmed(disk->getHardwareRevision()));
    map.emplace("HardwareSerial", trimmed(disk->getHardwareSerial()));
    map.emplace("HardwareVendor", trimmed(disk->getHardwareVendor()));
    map.emplace("LogicalDeviceCount", number(disk->getLogicalDeviceCount()));
    map.emplace("PortNumber", number(disk->getPortNumber()));

    DeviceManager* manager = disk->getManager();
    std::string mountPoints;
    for (std::uint32_t i = 0; i < disk->getLogicalDeviceCount(); ++i) {
        const char* id = disk->getLogicalDeviceIdentifier(i);
        LogicalDevice* volume = manager && id ? manager->findLogicalDevice(id) : nullptr;
        if (!volume)
            continue;
        map.emplace("LogicalDevice" + number(i), id);
        for (std::uint32_t m = 0; m < volume->getMountPointCount(); ++m) {
            if (!mountPoints.empty())
                mountPoints += ' ';
            mountPoints += text(volume->getMountPoint(m));
        }
    }
    map.emplace("MountPoints", mountPoints);
    map.emplace("MediaPresent", flag(disk->isMediaPresent()));
    map.emplace("MediaSerial", text(disk->getMediaSerial()));
}

void addLogical(LogicalDevice* volume, PropertyMap& map)
{
    map.emplace("DeviceType", toString(volume->getDeviceType()));
    map.emplace("FileSystemType", text(volume->getFileSystemType()));
    map.emplace("Formatted", flag(volume->isFormatted()));
    map.emplace("FreeBlockCount", number(volume->getFreeBlockCount()));
    map.emplace("FreeReservedBlockCount", number(volume->getFreeReservedBlockCount()));
    map.emplace("MountCount", number(volume->getMountPointCount()));
    for (std::uint32_t i = 0; i < volume->getMountPointCount(); ++i)
        map.emplace("MountPoint" + number(i), text(volume->getMountPoint(i)));
    map.emplace("PhysicalDeviceCount", number(volume->getPhysicalDeviceCount()));
    for (std::uint32_t i = 0; i < volume->getPhysicalDeviceCount(); ++i)
        map.emplace("PhysicalDevice" + number(i), text(volume->getPhysicalDeviceIdentifier(i)));
    map.emplace("UsedBlockCount", number(volume->getUsedBlockCount()));
    map.emplace("VolumeLabel", text(volume->getVolumeLabel()));
    map.emplace("VolumeSerial", text(volume->getVolumeSerial()));
}

void addVirtual(VirtualDevice* image, PropertyMap& map)
{
    // What a probe of the range found; only when it found a file system, so that a plain
    // image is described by the common entries alone.
    const std::string type = text(image->getFileSystemType());
    if (type.empty())
        return;
    map.emplace("FileSystemType", type);
    map.emplace("VolumeLabel", text(image->getVolumeLabel()));
    map.emplace("VolumeSerial", text(image->getVolumeSerial()));
}

} // namespace

void fillPropertyMap(Device* device, PropertyMap& map)
{
    if (!device)
        return;
    addCommon(device, map);
    switch (device->getDeviceClass()) {
    case dcPhysical:
        if (auto* disk = dynamic_cast<PhysicalDevice*>(device))
            addPhysical(disk, map);
        break;
    case dcLogical:
        if (auto* volume = dynamic_cast<LogicalDevice*>(device))
            addLogical(volume, map);
        break;
    case dcVirtual:
        if (auto* image = dynamic_cast<VirtualDevice*>(device))
            addVirtual(image, map);
        break;
    default:
        break;
    }
}

} // namespace Devices
