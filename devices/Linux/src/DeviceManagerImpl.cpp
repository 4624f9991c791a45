/*
 * Keeps the lists of disks, volumes and image files and owns the objects in them. A refresh reads
 * the mount table, collects a record for each device found, links disks with volumes and then
 * builds new device objects from records and links. Image files are added and removed by path and
 * are not affected by a refresh. The devices are handed the manager itself, through which the
 * mount table and the cached identify data can be queried.
 */
#include "devices/Linux/src/DeviceManagerImpl.h"

#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "devices/Linux/src/LogicalDeviceImpl.h"
#include "devices/Linux/src/PhysicalDeviceImpl.h"
#include "devices/Linux/src/VirtualDeviceImpl.h"
#include "devices/src/DeviceEnumerator.h"
#include "devices/src/DeviceLinker.h"

#include <cstring>
#include <sys/utsname.h>

namespace Devices::Linux {

namespace {

constexpr const char* kTag = "src/DeviceManagerImpl";

// Linear search for an exact, case-sensitive match. A null or unknown identifier gives null.
template <class T>
T* findByIdentifier(const std::vector<std::unique_ptr<T>>& devices, const char* identifier)
{
    if (!identifier)
        return nullptr;
    const std::size_t length = std::strlen(identifier);
    for (const auto& device : devices) {
        const char* id = device->getIdentifier();
        if (id && std::strlen(id) == length && std::memcmp(id, identifier, length) == 0)
            return device.get();
    }
    return nullptr;
}

// An index past the end gives null instead of an error.
template <class T>
T* atIndex(const std::vector<std::unique_ptr<T>>& devices, std::uint32_t index)
{
    return index < devices.size() ? devices[index].get() : nullptr;
}

// Inserts the record under its identifier; should two devices give the same identifier
// (two drives with the same serial number), the later ones get "#2", "#3" ... so that
// none is lost.
void insertRecord(DeviceLinker::RecordMap& records, const char* prefix, DeviceInfo record)
{
    // Kept apart so that the numbers replace each other: a third device "X" becomes "X#3" and not
    // "X#2#3".
    const std::string base = record.instanceId;
    for (unsigned n = 2; records.count(prefix + record.instanceId) != 0; ++n)
        record.instanceId = base + "#" + std::to_string(n);
    // The key has to be built before the record is moved from, since the order of evaluation
    // within a single call would not be guaranteed.
    const std::string key = prefix + record.instanceId;
    records.emplace(key, std::move(record));
}

} // namespace

// Only logs the system version. The device lists stay empty until refresh is called.
DeviceManagerImpl::DeviceManagerImpl(SystemContext context) : m_context(std::move(context))
{
    struct utsname name {};
    if (::uname(&name) == 0) {
        KV_LOG(kTag, Log::kInfo) << "Version: " << name.sysname << " " << name.release << " " << name.version << " "
                                 << name.machine;
    }
}

DeviceManagerImpl::~DeviceManagerImpl()
{
    // Disks and volumes resolve each other through the manager while they exist; delete
    // disks first, then volumes, then image files.
    m_physicalDevices.clear();
    m_logicalDevices.clear();
    m_virtualDevices.clear();
}

// Works on a copy because the utility changes its argument in place.
std::string DeviceManagerImpl::normalizePath(const std::string& path)
{
    std::string normalized = path;
    Utils::normalizePath(normalized);
    return normalized;
}

void DeviceManagerImpl::buildMountPointMap()
{
    // Cleared before loading, so that after a failure no device is matched with mount points from
    // an earlier refresh.
    m_mountPointMap.clear();
    MountTable table;
    if (!table.load(m_context.mountInfoPath)) {
        KV_LOG(kTag, Log::kError) << "Cannot read mount table " << m_context.mountInfoPath;
        return;
    }
    for (const auto& entry : table.getEntries()) {
        // File systems such as btrfs report an anonymous device number (major 0); they are
        // found by the node they were mounted from.
        const std::string key = entry.major != 0 ? std::to_string(entry.major) + ":" + std::to_string(entry.minor)
                                                 : (entry.source.rfind('/', 0) == 0 ? entry.source : std::string());
        // Entries with major number 0 and a source that is not a path, such as "proc" or "tmpfs",
        // belong to no device. Others are stored as "8:1" or under a path like "/dev/sda1".
        if (key.empty())
            continue;
        KV_LOG(kTag, Log::kDebug) << "buildMountPointMap: DR=" << entry.mountPoint << " VN=" << key;
        m_mountPointMap.emplace(key, entry);
    }
}

// Looks under both names because the map has two kinds of key. The volume name matches only if it
// has the "major:minor" form used there; the node path finds file systems with an anonymous device
// number.
void DeviceManagerImpl::matchMountPoints(const std::string& volumeName, const std::string& nodePath,
                                         std::vector<std::string>& mountPoints)
{
    mountPoints.clear();
    KV_LOG(kTag, Log::kDebug) << "Matching MP for " << volumeName;
    for (const std::string& key : {volumeName, nodePath}) {
        if (key.empty())
            continue;
        // One device can be mounted in several places, so the whole range of equal keys is taken.
        const auto [first, last] = m_mountPointMap.equal_range(key);
        for (auto it = first; it != last; ++it) {
            KV_LOG(kTag, Log::kDebug) << "Matched " << key << " to " << it->second.mountPoint;
            mountPoints.push_back(it->second.mountPoint);
        }
    }
}

// The first match decides, with the volume name tried before the node path. An empty result means
// that the volume was not found in the mount table.
std::string DeviceManagerImpl::getMountedFileSystemType(const std::string& volumeName, const std::string& nodePath)
{
    for (const std::string& key : {volumeName, nodePath}) {
        const auto it = key.empty() ? m_mountPointMap.end() : m_mountPointMap.find(key);
        if (it != m_mountPointMap.end())
            return it->second.fsType;
    }
    return {};
}

// Returns a pointer into the cache, or null if nothing is stored. A later cacheIdentify for the
// same identifier overwrites the data it points to.
const IdentifyData* DeviceManagerImpl::findCachedIdentify(const std::string& identifier) const
{
    const auto it = m_identifyCache.find(identifier);
    return it == m_identifyCache.end() ? nullptr : &it->second;
}

// Replaces an existing entry. A refresh does not clear this cache, so the data remains available
// to the device objects built next.
void DeviceManagerImpl::cacheIdentify(const std::string& identifier, const IdentifyData& data)
{
    m_identifyCache[identifier] = data;
}

// Deletes all disk and volume objects, so pointers obtained earlier must not be used after this
// call. A mount table that cannot be read is only logged; the devices are still listed, and the
// result is resOK.
Utils::Result DeviceManagerImpl::refresh()
{
    // Comes first so that the map is current when the device objects are built below.
    buildMountPointMap();
    // Disks go before volumes, in the same order as in the destructor.
    m_physicalDevices.clear();
    m_logicalDevices.clear();

    DeviceLinker::RecordMap volumeRecords;
    DeviceLinker::RecordMap diskRecords;
    for (const EInterfaceClass interfaceClass : interfaceClasses) {
        // Skipped before the enumerator is created, so that drives left out are not even searched
        // for.
        if (interfaceClass == icFloppy && !m_includeFloppy)
            continue;
        if ((interfaceClass == icCdrom || interfaceClass == icWriteOnceDisk) && !m_includeOptical)
            continue;
        const DeviceEnumerator enumerator(interfaceClass, m_context);
        for (std::size_t i = 0; i < enumerator.getCount(); ++i) {
            const DeviceInfo& record = enumerator[i];
            if (interfaceClass != icVolume) {
                // Everything that is not a volume is treated as a disk. The prefixes "PD:" and
                // "LD:" are part of the map keys only; the record keeps its identifier without
                // them.
                insertRecord(diskRecords, "PD:", record);
                continue;
            }
            // The medium of a drive that is left out is left out too (probing an empty
            // floppy drive is slow and noisy).
            if ((record.driveClass == icFloppy && !m_includeFloppy) ||
                (record.driveClass == icCdrom && !m_includeOptical))
                continue;
            insertRecord(volumeRecords, "LD:", record);
        }
    }
    for (const auto& [key, record] : volumeRecords)
        record.dump();
    for (const auto& [key, record] : diskRecords)
        record.dump();

    DeviceLinker::LinkMap diskToVolume;
    DeviceLinker::LinkMap volumeToDisk;
    // Needs both maps complete, as it fills the links in both directions. The keys used here are
    // the same ones looked up with linkedTo below.
    DeviceLinker::link(diskRecords, volumeRecords, diskToVolume, volumeToDisk);

    // Volumes first: a disk's type depends on the type of its volumes.
    for (const auto& [key, record] : volumeRecords)
        m_logicalDevices.push_back(
            std::make_unique<LogicalDeviceImpl>(this, record, DeviceLinker::linkedTo(volumeToDisk, key)));
    for (const auto& [key, record] : diskRecords)
        m_physicalDevices.push_back(
            std::make_unique<PhysicalDeviceImpl>(this, record, DeviceLinker::linkedTo(diskToVolume, key)));

    // Has to wait until both lists are filled, because it looks up the volumes of each disk by
    // identifier.
    logDeviceMaps();
    return Utils::resOK;
}

void DeviceManagerImpl::logDeviceMaps()
{
    // Saves walking through all devices when the lines would be dropped anyway.
    if (!Log::wouldLog(Log::kDebug))
        return;
    KV_LOG(kTag, Log::kDebug) << "==BEGIN PHYSICAL DEVICE MAP==";
    for (const auto& disk : m_physicalDevices) {
        KV_LOG(kTag, Log::kDebug) << "  " << disk->getIdentifier();
        for (std::uint32_t i = 0; i < disk->getLogicalDeviceCount(); ++i) {
            const char* id = disk->getLogicalDeviceIdentifier(i);
            KV_LOG(kTag, Log::kDebug) << "    " << id;
            LogicalDevice* volume = findLogicalDevice(id);
            // A linked identifier may have no volume in the list; then only the identifier is
            // logged.
            for (std::uint32_t m = 0; volume && m < volume->getMountPointCount(); ++m)
                KV_LOG(kTag, Log::kDebug) << "      " << volume->getMountPoint(m);
        }
    }
    KV_LOG(kTag, Log::kDebug) << "==END PHYSICAL DEVICE MAP==";
    KV_LOG(kTag, Log::kDebug) << "==BEGIN LOGICAL DEVICE MAP==";
    for (const auto& volume : m_logicalDevices) {
        KV_LOG(kTag, Log::kDebug) << "  " << volume->getIdentifier();
        for (std::uint32_t m = 0; m < volume->getMountPointCount(); ++m)
            KV_LOG(kTag, Log::kDebug) << "    " << volume->getMountPoint(m);
        for (std::uint32_t i = 0; i < volume->getPhysicalDeviceCount(); ++i)
            KV_LOG(kTag, Log::kDebug) << "    " << volume->getPhysicalDeviceIdentifier(i);
    }
    KV_LOG(kTag, Log::kDebug) << "==END LOGICAL DEVICE MAP==";
}

// The pointers returned by these functions stay owned by the manager. Those to disks and volumes
// last until the next refresh, those to image files until removeVirtualDevice.
std::uint32_t DeviceManagerImpl::getPhysicalDeviceCount() { return static_cast<std::uint32_t>(m_physicalDevices.size()); }
PhysicalDevice* DeviceManagerImpl::findPhysicalDevice(const char* identifier) { return findByIdentifier(m_physicalDevices, identifier); }
PhysicalDevice* DeviceManagerImpl::getPhysicalDevice(std::uint32_t index) { return atIndex(m_physicalDevices, index); }
std::uint32_t DeviceManagerImpl::getLogicalDeviceCount() { return static_cast<std::uint32_t>(m_logicalDevices.size()); }
LogicalDevice* DeviceManagerImpl::findLogicalDevice(const char* identifier) { return findByIdentifier(m_logicalDevices, identifier); }
LogicalDevice* DeviceManagerImpl::getLogicalDevice(std::uint32_t index) { return atIndex(m_logicalDevices, index); }
std::uint32_t DeviceManagerImpl::getVirtualDeviceCount() { return static_cast<std::uint32_t>(m_virtualDevices.size()); }
VirtualDevice* DeviceManagerImpl::findVirtualDevice(const char* identifier) { return findByIdentifier(m_virtualDevices, identifier); }
VirtualDevice* DeviceManagerImpl::getVirtualDevice(std::uint32_t index) { return atIndex(m_virtualDevices, index); }

// Registers an image file under its normalized path. The device is added to the list only after
// all checks have passed, so a failure leaves the list unchanged.
Utils::Result DeviceManagerImpl::addVirtualDevice(const char* path, std::uint64_t startOffset, std::uint64_t endOffset,
                                                  std::uint32_t blockSize)
{
    // Equal offsets are accepted; only an end before the start is refused.
    if (!path || blockSize == 0 || endOffset < startOffset) {
        KV_LOG(kTag, Log::kWarning) << "addVirtualDevice: invalid range " << startOffset << ".." << endOffset
                                    << " or block size " << blockSize;
        return Utils::resInvalidParameter;
    }
    // Normalized before the search, so that two spellings of the same path count as one image.
    const std::string normalized = normalizePath(path);
    if (findVirtualDevice(normalized.c_str()))
        return Utils::resInvalidParameter;
    // Built before the map check because the device itself finds out whether its map fits. If it
    // is refused, the unique_ptr deletes it on return.
    auto device = std::make_unique<VirtualDeviceImpl>(this, normalized, startOffset, endOffset, blockSize);
    // An image whose copy map does not fit it is not scanned at all: without the map its
    // zeros would pass for data, and the map cannot be trusted to name them.
    if (device->isMapRefused())
        return Utils::resInvalidConfiguration;
    m_virtualDevices.push_back(std::move(device));
    return Utils::resOK;
}

// Normalizes the path as addVirtualDevice does, so any spelling that normalizes to the same path
// removes the image. A null path counts as not found.
Utils::Result DeviceManagerImpl::removeVirtualDevice(const char* path)
{
    if (!path)
        return Utils::resNotFound;
    const std::string normalized = normalizePath(path);
    for (auto it = m_virtualDevices.begin(); it != m_virtualDevices.end(); ++it) {
        if (normalized == (*it)->getFilePath()) {
            // Deletes the device and makes the iterator invalid, so the loop must be left at once.
            m_virtualDevices.erase(it);
            return Utils::resOK;
        }
    }
    return Utils::resNotFound;
}

// Ends the life of a reader, which must have been created with new and must not be used
// afterwards. Null is allowed, since deleting a null pointer does nothing.
void DeviceManagerImpl::releaseReader(Utils::BlockReader* reader) { delete reader; }

// The same rules apply to writers.
void DeviceManagerImpl::releaseWriter(Utils::BlockWriter* writer) { delete writer; }

} // namespace Devices::Linux
