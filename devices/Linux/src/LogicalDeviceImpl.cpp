#include "devices/Linux/src/LogicalDeviceImpl.h"

#include "core/src/LogEntry.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/DeviceNode.h"
#include "devices/Linux/src/SysfsBlockDevice.h"

#include <charconv>

namespace Devices::Linux {

namespace {

constexpr const char* kTag = "src/LogicalDeviceImpl";

bool parseDeviceNumber(const std::string& text, std::uint32_t& major, std::uint32_t& minor)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto first = std::from_chars(begin, begin + colon, major);
    const auto second = std::from_chars(begin + colon + 1, end, minor);
    return first.ec == std::errc() && first.ptr == begin + colon && second.ec == std::errc() && second.ptr == end;
}

} // namespace

LogicalDeviceImpl::LogicalDeviceImpl(DeviceManagerImpl* manager, const DeviceInfo& record,
                                     std::vector<std::string> linkedDisks)
    : DeviceCommon<LogicalDevice>(manager, dcLogical), m_managerImpl(manager), m_record(record),
      m_linkedDisks(std::move(linkedDisks)), m_partitionNumber(-1)
{
    if (record.volumePaths.empty())
        return;
    m_volumePath = *record.volumePaths.begin();
    m_identifier = "LD:" + record.instanceId;
    if (probe()) {
        m_uniquePath = m_volumePath;
        refresh();
    }
}

const char* LogicalDeviceImpl::getMountPoint(std::uint32_t index)
{
    return index < m_mountPoints.size() ? m_mountPoints[index].c_str() : nullptr;
}

const char* LogicalDeviceImpl::getPhysicalDeviceIdentifier(std::uint32_t index)
{
    return index < m_linkedDisks.size() ? m_linkedDisks[index].c_str() : nullptr;
}

bool LogicalDeviceImpl::probe()
{
    const SysfsBlockDevice device(m_managerImpl->getContext(), m_record.kernelName);
    const int error = DeviceNode::checkAccess(m_volumePath, device.isReadOnly(), m_readAccess, m_writeAccess);
    if (error != 0) {
        KV_LOG(kTag, Log::kWarning) << "open(" << m_volumePath << "): " << error;
        return false;
    }
    m_partitionNumber = m_record.partitionNumber;
    if (m_record.driveClass == icCdrom)
        m_deviceType = ldtCDDVD;
    else if (m_record.driveClass == icFloppy)
        m_deviceType = ldtFloppy;
    else
        m_deviceType = device.isRemovable() ? ldtRemovableDisk : ldtFixedDisk;
    return true;
}

void LogicalDeviceImpl::loadMountPoints()
{
    m_managerImpl->matchMountPoints(m_record.deviceNumber, m_volumePath, m_mountPoints);
}

bool LogicalDeviceImpl::readGeometry()
{
    const SysfsBlockDevice device(m_managerImpl->getContext(), m_record.kernelName);
    m_blockSize = 0;
    m_blockCount = 0;
    if (!device.exists())
        return false;
    const std::uint32_t blockSize = device.getLogicalBlockSize();
    // Sizes in sysfs count 512-byte units, whatever the block size.
    const std::uint64_t count = device.getSizeSectors() / (blockSize / 512);
    if (count == 0)
        return false;
    m_blockSize = blockSize;
    m_blockCount = count;
    return true;
}

void LogicalDeviceImpl::clearVolumeData()
{
    m_volumeLabel.clear();
    m_volumeSerial.clear();
    m_fileSystemType.clear();
    m_formatted = false;
    m_freeBlockCount = m_usedBlockCount = m_freeReservedBlockCount = 0;
}

void LogicalDeviceImpl::readVolumeInformation()
{
    clearVolumeData();
    VolumeProbeResult found;
    int error = 0;
    const auto& probe = m_managerImpl->getContext().probe;
    if (probe && probe->probeVolume(m_volumePath, 0, 0, found, error)) {
        m_fileSystemType = found.type;
        m_volumeLabel = found.label;
        m_volumeSerial = found.uuid;
        m_formatted = !found.type.empty() && (found.usage.empty() || found.usage == "filesystem");
    } else {
        KV_LOG(kTag, Log::kWarning) << "blkid " << m_volumePath << ": " << error;
    }
    if (m_fileSystemType.empty()) {
        // Not readable here (or not recognised), but mounted: the kernel knows its type.
        m_fileSystemType = m_managerImpl->getMountedFileSystemType(m_record.deviceNumber, m_volumePath);
        m_formatted = !m_fileSystemType.empty();
    }
}

void LogicalDeviceImpl::readFreeSpace()
{
    m_freeBlockCount = m_usedBlockCount = m_freeReservedBlockCount = 0;
    std::uint32_t major = 0, minor = 0;
    const auto& probe = m_managerImpl->getContext().probe;
    if (m_mountPoints.empty() || !probe || m_blockSize == 0 || !parseDeviceNumber(m_record.deviceNumber, major, minor))
        return;
    for (const auto& mountPoint : m_mountPoints) {
        SpaceInfo space;
        if (!probe->querySpace(mountPoint, major, minor, space))
            continue;
        m_freeBlockCount = space.freeBytes / m_blockSize;
        m_freeReservedBlockCount =
            space.freeBytes > space.availableBytes ? (space.freeBytes - space.availableBytes) / m_blockSize : 0;
        m_usedBlockCount = m_blockCount > m_freeBlockCount ? m_blockCount - m_freeBlockCount : 0;
        return;
    }
    KV_LOG(kTag, Log::kDebug) << "No space information for " << m_volumePath;
}

void LogicalDeviceImpl::refresh()
{
    m_refreshed = false;
    if (m_volumePath.empty())
        return;
    loadMountPoints();
    if (!probe())
        return;
    const SysfsBlockDevice device(m_managerImpl->getContext(), m_record.kernelName);
    m_ready = readGeometry();
    m_readOnly = m_deviceType == ldtCDDVD || device.isReadOnly();
    if (!m_ready) {
        m_readOnly = true;
        m_blockSize = 0;
        m_blockCount = 0;
        clearVolumeData();
        m_refreshed = true;
        return;
    }
    readVolumeInformation();
    readFreeSpace();
    m_refreshed = true;
}

Utils::Result LogicalDeviceImpl::openReader(Utils::BlockReader*& reader)
{
    if (!m_ready)
        return Utils::resNotReady;
    return DeviceNode::openReader(m_volumePath, m_blockSize, m_blockCount, m_optimalBlockCount, reader);
}

Utils::Result LogicalDeviceImpl::openWriter(Utils::BlockWriter*& writer)
{
    if (m_readOnly)
        return Utils::resReadOnly;
    loadMountPoints();
    if (!m_mountPoints.empty()) {
        KV_LOG(kTag, Log::kWarning) << "Refusing to write " << m_volumePath << ": mounted on " << m_mountPoints.front();
        return Utils::resSharingViolation;
    }
    return DeviceNode::openWriter(m_volumePath, m_blockSize, m_blockCount, m_optimalBlockCount, writer);
}

} // namespace Devices::Linux
