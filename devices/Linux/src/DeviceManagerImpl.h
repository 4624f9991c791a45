#pragma once

#include "devices/Linux/src/MountTable.h"
#include "devices/Linux/src/SystemContext.h"
#include "devices/src/DeviceManager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Devices::Linux {

// The device manager over sysfs, the mount table and libblkid (through the context's
// roots and probe). Source-file tag "DeviceManagerImpl".
class DeviceManagerImpl : public DeviceManager {
public:
    explicit DeviceManagerImpl(SystemContext context);
    ~DeviceManagerImpl() override;

    DeviceManagerImpl(const DeviceManagerImpl&) = delete;
    DeviceManagerImpl& operator=(const DeviceManagerImpl&) = delete;

    void setIncludeFloppy(bool include) override { m_includeFloppy = include; }
    void setIncludeOptical(bool include) override { m_includeOptical = include; }
    Utils::Result refresh() override;

    std::uint32_t getPhysicalDeviceCount() override;
    PhysicalDevice* findPhysicalDevice(const char* identifier) override;
    PhysicalDevice* getPhysicalDevice(std::uint32_t index) override;
    std::uint32_t getLogicalDeviceCount() override;
    LogicalDevice* findLogicalDevice(const char* identifier) override;
    LogicalDevice* getLogicalDevice(std::uint32_t index) override;
    std::uint32_t getVirtualDeviceCount() override;
    VirtualDevice* findVirtualDevice(const char* identifier) override;
    VirtualDevice* getVirtualDevice(std::uint32_t index) override;

    Utils::Result addVirtualDevice(const char* path, std::uint64_t startOffset, std::uint64_t endOffset,
                                   std::uint32_t blockSize) override;
    Utils::Result removeVirtualDevice(const char* path) override;
    void releaseReader(Utils::BlockReader* reader) override;
    void releaseWriter(Utils::BlockWriter* writer) override;

    // The mount points of a volume, in mount order, by its device number ("8:17"); a file
    // system whose mount reports no block device (device number 0:n) is matched by its
    // source, the volume's node path.
    void matchMountPoints(const std::string& volumeName, const std::string& nodePath, std::vector<std::string>& mountPoints);
    // The file-system type the mount table gives for the volume; empty when not mounted.
    std::string getMountedFileSystemType(const std::string& volumeName, const std::string& nodePath);

    const SystemContext& getContext() const { return m_context; }

    // IDENTIFY data a drive gave, kept by the drive's identifier across refreshes (asking a
    // drive again on every refresh would disturb it for nothing).
    const IdentifyData* findCachedIdentify(const std::string& identifier) const;
    void cacheIdentify(const std::string& identifier, const IdentifyData& data);

    // Runs of "/" collapse to one ("\" is an ordinary file-name character on Linux).
    static std::string normalizePath(const std::string& path);

private:
    void buildMountPointMap();
    void logDeviceMaps();

    SystemContext m_context;
    bool m_includeOptical = true;
    bool m_includeFloppy = false;
    std::vector<std::unique_ptr<PhysicalDevice>> m_physicalDevices;
    std::vector<std::unique_ptr<LogicalDevice>> m_logicalDevices;
    std::vector<std::unique_ptr<VirtualDevice>> m_virtualDevices;
    // "major:minor" (or, for mounts without a block device, the source path) -> mount.
    std::multimap<std::string, MountEntry> m_mountPointMap;
    std::map<std::string, IdentifyData> m_identifyCache;
};

} // namespace Devices::Linux
