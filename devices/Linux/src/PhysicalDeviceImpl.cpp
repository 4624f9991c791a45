#include "devices/Linux/src/PhysicalDeviceImpl.h"

#include "core/src/LogEntry.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/DeviceNode.h"
#include "devices/Linux/src/SysfsBlockDevice.h"
#include "devices/src/AtaString.h"

namespace Devices::Linux {

namespace {

constexpr const char* kTag = "src/PhysicalDeviceImpl";

} // namespace

EBusType PhysicalDeviceImpl::busTypeOf(const std::string& enumeratorName)
{
    if (enumeratorName == "USBSTOR")
        return btUSB;
    if (enumeratorName == "SCSI")
        return btSCSI;
    if (enumeratorName == "IDE")
        return btATAPI;
    if (enumeratorName == "ATA")
        return btSATA;
    if (enumeratorName == "FDC")
        return btFloppy;
    if (enumeratorName == "SBP2" || enumeratorName == "1394")
        return btFireWire;
    return btOther;
}

PhysicalDeviceImpl::PhysicalDeviceImpl(DeviceManagerImpl* manager, const DeviceInfo& record,
                                       std::vector<std::string> linkedVolumes)
    : DeviceCommon<PhysicalDevice>(manager, dcPhysical), m_managerImpl(manager), m_record(record),
      m_portNumber(record.portNumber), m_linkedVolumes(std::move(linkedVolumes))
{
    m_identifier = "PD:" + record.instanceId;
    switch (record.interfaceClass) {
    case icDisk: {
        if (record.diskPaths.empty())
            return;
        m_devicePath = *record.diskPaths.begin();
        m_deviceType = pdtFixedDisk;
        // Card readers and USB sticks: the drive reports removable media (also with no card
        // inserted), or one of its volumes lies on removable media.
        if (SysfsBlockDevice(manager->getContext(), record.kernelName).isRemovable())
            m_deviceType = pdtRemovableDisk;
        for (const auto& id : m_linkedVolumes) {
            LogicalDevice* volume = manager->findLogicalDevice(id.c_str());
            if (volume && volume->getDeviceType() == ldtRemovableDisk)
                m_deviceType = pdtRemovableDisk;
        }
        break;
    }
    case icCdrom:
        if (record.cdromPaths.empty())
            return;
        m_devicePath = *record.cdromPaths.begin();
        m_deviceType = pdtCDDVD;
        break;
    case icFloppy:
        if (record.floppyPaths.empty())
            return;
        m_devicePath = *record.floppyPaths.begin();
        m_deviceType = pdtFloppy;
        break;
    default:
        return; // write-once drives are listed but not opened
    }
    m_devicePresent = true;
    m_uniquePath = m_devicePath;
    m_busType = busTypeOf(record.enumeratorName);
    // A drive whose node cannot be found stays listed but cannot be opened; its geometry is
    // then unknown, so it is not ready.
    if (!readDescriptor())
        m_devicePath.clear();
    refresh();
}

const char* PhysicalDeviceImpl::getLogicalDeviceIdentifier(std::uint32_t index)
{
    return index < m_linkedVolumes.size() ? m_linkedVolumes[index].c_str() : nullptr;
}

void PhysicalDeviceImpl::refresh()
{
    if (!readMediaSerial())
        m_mediaSerial.clear();
    m_ready = readGeometry();
    if (!m_ready) {
        m_blockSize = 0;
        m_blockCount = 0;
    }
    const bool flaggedReadOnly =
        !m_devicePath.empty() && SysfsBlockDevice(m_managerImpl->getContext(), m_record.kernelName).isReadOnly();
    m_readOnly = !(m_ready && m_deviceType != pdtCDDVD) || flaggedReadOnly;
}

bool PhysicalDeviceImpl::readGeometry()
{
    if (m_devicePath.empty())
        return false;
    const SysfsBlockDevice device(m_managerImpl->getContext(), m_record.kernelName);
    if (!device.exists())
        return false;
    // The exact size: sysfs counts 512-byte units whatever the block size (no rounding to
    // whole cylinders, which would lose the end of the disk).
    const std::uint32_t blockSize = device.getLogicalBlockSize();
    const std::uint64_t count = device.getSizeSectors() / (blockSize / 512);
    if (count == 0)
        return false; // no medium
    m_blockSize = blockSize;
    m_blockCount = count;
    return true;
}

bool PhysicalDeviceImpl::readMediaSerial()
{
    if (m_devicePath.empty())
        return false;
    m_mediaSerial = SysfsBlockDevice(m_managerImpl->getContext(), m_record.kernelName).getMediaSerial();
    return !m_mediaSerial.empty();
}

bool PhysicalDeviceImpl::readDescriptor()
{
    const SysfsBlockDevice device(m_managerImpl->getContext(), m_record.kernelName);
    const int error = DeviceNode::checkAccess(m_devicePath, device.isReadOnly(), m_readAccess, m_writeAccess);
    if (error != 0) {
        KV_LOG(kTag, Log::kWarning) << "open " << m_devicePath << ": " << error;
        return false;
    }
    m_hardwareVendor = device.getVendor();
    m_hardwareModel = device.getModel();
    m_hardwareSerial = device.getSerial();
    m_hardwareRevision = device.getRevision();
    KV_LOG(kTag, Log::kDebug) << "Bus " << m_record.enumeratorName << " " << m_devicePath;

    // ATA drives: the full names from the IDENTIFY data the kernel keeps (sysfs has only
    // the first 16 characters of the model, and "ATA" as vendor).
    if (m_busType != btSATA && m_busType != btATAPI)
        return true;
    IdentifyData identify{};
    if (readIdentifyData(identify) == Utils::resOK && !decodeAtaString(identify.data() + 2 * 27, 20).empty()) {
        m_hardwareModel = decodeAtaString(identify.data() + 2 * 27, 20);
        m_hardwareSerial = decodeAtaString(identify.data() + 2 * 10, 10);
        m_hardwareVendor.clear();
        m_hardwareRevision = decodeAtaString(identify.data() + 2 * 23, 4);
    }
    return true;
}

Utils::Result PhysicalDeviceImpl::readIdentifyData(IdentifyData& data)
{
    if (m_identifyCached) {
        data = m_identifyCache;
        return Utils::resOK;
    }
    const auto& probe = m_managerImpl->getContext().probe;
    if (!probe)
        return Utils::resNotImplemented;
    const Utils::Result result = probe->readIdentity(m_devicePath, data);
    if (result != Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "No IDENTIFY data for " << m_devicePath << ": " << Utils::resultName(result);
        return result;
    }
    m_identifyCache = data;
    m_identifyCached = true;
    return Utils::resOK;
}

bool PhysicalDeviceImpl::hasMountedVolume()
{
    for (const auto& id : m_linkedVolumes) {
        LogicalDevice* volume = m_managerImpl->findLogicalDevice(id.c_str());
        if (volume && volume->getMountPointCount() > 0)
            return true;
    }
    return false;
}

Utils::Result PhysicalDeviceImpl::openReader(Utils::BlockReader*& reader)
{
    if (!m_ready)
        return Utils::resNotReady;
    return DeviceNode::openReader(m_devicePath, m_blockSize, m_blockCount, m_optimalBlockCount, reader);
}

Utils::Result PhysicalDeviceImpl::openWriter(Utils::BlockWriter*& writer)
{
    if (m_readOnly)
        return Utils::resReadOnly;
    if (hasMountedVolume()) {
        KV_LOG(kTag, Log::kWarning) << "Refusing to write " << m_devicePath << ": a volume on it is mounted";
        return Utils::resSharingViolation;
    }
    return DeviceNode::openWriter(m_devicePath, m_blockSize, m_blockCount, m_optimalBlockCount, writer);
}

} // namespace Devices::Linux
