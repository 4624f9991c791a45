#include "devices/Linux/src/PhysicalDeviceImpl.h"

#include "core/src/LogEntry.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/DeviceNode.h"
#include "devices/Linux/src/SysfsBlockDevice.h"
#include "devices/Linux/src/DeviceOperationManagerLinux.h"
#include "devices/src/AtaString.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/DeviceOperationManager.h"

#include <cerrno>
#include <cstring>

namespace Devices::Linux {

namespace {

constexpr const char* kTag = "src/PhysicalDeviceImpl";

// A vendor the drive names. A virtio disk's sysfs "vendor" is the bus's vendor number
// ("0x1af4"), which names nobody: such a vendor counts as none.
std::string vendorName(const std::string& vendor)
{
    if (vendor.size() > 2 && vendor[0] == '0' && (vendor[1] == 'x' || vendor[1] == 'X') &&
        vendor.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos)
        return {};
    return vendor;
}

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
    m_hardwareVendor = vendorName(device.getVendor());
    m_hardwareModel = device.getModel();
    m_hardwareSerial = device.getSerial();
    m_hardwareRevision = device.getRevision();
    KV_LOG(kTag, Log::kDebug) << "Bus " << m_record.enumeratorName << " " << m_devicePath;

    // ATA drives: the full names from the IDENTIFY data (sysfs has only the first 16
    // characters of the model, and "ATA" as vendor). Other drives are asked only when sysfs
    // has no names for them (a USB bridge that passes no INQUIRY names through): a
    // pass-through request the bridge does not know can reset it.
    const bool ata = m_busType == btSATA || m_busType == btATAPI;
    if (!ata && !namesMissing())
        return true;
    IdentifyData identify{};
    if (readIdentifyData(identify, namesMissing()) == Utils::resOK) {
        m_hardwareModel = decodeAtaString(identify.data() + 2 * 27, 20);
        m_hardwareSerial = decodeAtaString(identify.data() + 2 * 10, 10);
        m_hardwareVendor.clear();
        m_hardwareRevision = decodeAtaString(identify.data() + 2 * 23, 4);
    }
    return true;
}

bool PhysicalDeviceImpl::namesMissing() const
{
    // libata's SCSI layer names every ATA drive's vendor "ATA" and cuts its model at 16
    // characters; a bridge that passes no names through leaves the model empty. A missing
    // serial alone is common on card readers and is no reason to send them commands. Only
    // buses an ATA drive can sit behind are considered (not virtio, MMC or NVMe).
    const bool ataReachable = m_busType == btUSB || m_busType == btSCSI || m_busType == btSATA || m_busType == btATAPI;
    return ataReachable && (m_hardwareModel.empty() || m_hardwareVendor == "ATA");
}

Utils::Result PhysicalDeviceImpl::readIdentifyData(IdentifyData& data, bool mayAskDrive)
{
    if (const IdentifyData* cached = m_managerImpl->findCachedIdentify(m_identifier)) {
        data = *cached;
        return Utils::resOK;
    }
    Utils::Result result = Utils::resNotImplemented;
    if (const auto& probe = m_managerImpl->getContext().probe) {
        // The copy the kernel keeps: nothing is sent to the drive.
        result = probe->readIdentity(m_devicePath, data);
        if (result == Utils::resOK && !DevOp::isUsableIdentifyData(data.data()))
            result = Utils::resInvalidRequestType;
        if (result != Utils::resOK) {
            KV_LOG(kTag, Log::kDebug) << "No IDENTIFY data for " << m_devicePath << ": " << Utils::resultName(result);
        }
    }
    if (result != Utils::resOK && mayAskDrive && m_managerImpl->getContext().transport)
        result = askDriveForIdentify(data);
    if (result == Utils::resOK)
        m_managerImpl->cacheIdentify(m_identifier, data);
    return result;
}

Utils::Result PhysicalDeviceImpl::askDriveForIdentify(IdentifyData& data)
{
    const auto& context = m_managerImpl->getContext();
    DevOp::DeviceOperationManager front(std::make_unique<DevOp::DeviceOperationManagerLinux>(context), m_devicePath);

    // SMART IDENTIFY: the drive-command request on the front's descriptor (none when the
    // open failed, so nothing is sent). No SMART ENABLE OPERATIONS: it changes the drive.
    KV_LOG(kTag, Log::kDebug) << "Attempting SMART IDENTIFY on " << m_devicePath;
    std::vector<std::uint8_t> args(4 + 512, 0);
    args[0] = 0xEC;
    args[3] = 1;
    const int handle = front.getHandle();
    const int error = handle >= 0 ? context.transport->driveCommand(handle, args.data()) : EBADF;
    if (error == 0 && DevOp::isUsableIdentifyData(args.data() + 4)) {
        KV_LOG(kTag, Log::kDebug) << "SMART IDENTIFY on " << m_devicePath << " succeeded, DeviceType is "
                                  << toString(m_deviceType);
        std::memcpy(data.data(), args.data() + 4, data.size());
        return Utils::resOK;
    }
    KV_LOG(kTag, Log::kDebug) << "SMART IDENTIFY on " << m_devicePath << " failed: " << error;

    DevOp::ATACommandIdentifyDevice identify;
    const Utils::Result result = front.execute(identify);
    if (result != Utils::resOK) {
        KV_LOG(kTag, Log::kWarning) << "Could not send IDENTIFY to " << m_devicePath << ": " << static_cast<int>(result);
        return result;
    }
    if (identify.hasError()) {
        KV_LOG(kTag, Log::kWarning) << "ATA error retrieving IDENTIFY data from " << m_devicePath << ": error "
                                    << static_cast<unsigned>(identify.currentResult()[DevOp::rrError]) << " status "
                                    << static_cast<unsigned>(identify.getStatus());
        return Utils::resInvalidRequestType;
    }
    if (!DevOp::isUsableIdentifyData(identify.getBuffer())) {
        KV_LOG(kTag, Log::kWarning) << "Unusable IDENTIFY data from " << m_devicePath;
        return Utils::resInvalidRequestType;
    }
    std::memcpy(data.data(), identify.getBuffer(), data.size());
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
