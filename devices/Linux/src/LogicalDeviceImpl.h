#pragma once

#include "devices/Linux/src/DeviceCommon.h"
#include "devices/src/DeviceInfo.h"
#include "devices/src/LogicalDevice.h"

#include <string>
#include <vector>

namespace Devices::Linux {

class DeviceManagerImpl;

// A volume: a partition, a whole-disk file system, or the medium of an optical or floppy
// drive. Its readable path is its block-device node, mounted or not; mount points, label,
// serial and space are properties. Source-file tag "LogicalDeviceImpl".
class LogicalDeviceImpl : public DeviceCommon<LogicalDevice> {
public:
    LogicalDeviceImpl(DeviceManagerImpl* manager, const DeviceInfo& record, std::vector<std::string> linkedDisks);

    ELogicalDeviceType getDeviceType() override { return m_deviceType; }
    std::uint32_t getMountPointCount() override { return static_cast<std::uint32_t>(m_mountPoints.size()); }
    const char* getMountPoint(std::uint32_t index) override;
    std::uint32_t getPhysicalDeviceCount() override { return static_cast<std::uint32_t>(m_linkedDisks.size()); }
    const char* getPhysicalDeviceIdentifier(std::uint32_t index) override;
    const char* getVolumeLabel() override { return m_volumeLabel.c_str(); }
    const char* getVolumeSerial() override { return m_volumeSerial.c_str(); }
    bool isFormatted() override { return m_formatted; }
    std::uint64_t getFreeBlockCount() override { return m_freeBlockCount; }
    std::uint64_t getUsedBlockCount() override { return m_usedBlockCount; }
    std::uint64_t getFreeReservedBlockCount() override { return m_freeReservedBlockCount; }
    const char* getFileSystemType() override { return m_fileSystemType.c_str(); }

    // Mount points, type, access, geometry, label, serial and free space.
    void refresh() override;
    // resNotReady without a medium; otherwise the node opened read-only.
    Utils::Result openReader(Utils::BlockReader*& reader) override;
    // resReadOnly for a read-only volume, resSharingViolation while it is mounted;
    // otherwise the node opened exclusively for reading and writing.
    Utils::Result openWriter(Utils::BlockWriter*& writer) override;
    bool isHardware() override { return true; }

    std::int32_t getPartitionNumber() const { return m_partitionNumber; }

private:
    bool probe();
    void loadMountPoints();
    bool readGeometry();
    void readVolumeInformation();
    void readFreeSpace();
    void clearVolumeData();

    DeviceManagerImpl* m_managerImpl;
    DeviceInfo m_record;
    std::string m_volumePath;
    ELogicalDeviceType m_deviceType = ldtUnknown;
    std::vector<std::string> m_mountPoints;
    std::vector<std::string> m_linkedDisks;
    std::string m_volumeLabel;
    std::string m_volumeSerial;
    std::string m_fileSystemType;
    bool m_formatted = false;
    std::uint64_t m_freeBlockCount = 0;
    std::uint64_t m_usedBlockCount = 0;
    std::uint64_t m_freeReservedBlockCount = 0;
    std::int32_t m_partitionNumber = -1;
    bool m_refreshed = false;
};

} // namespace Devices::Linux
