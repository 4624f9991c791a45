#pragma once

#include "devices/Linux/src/DeviceCommon.h"
#include "devices/Linux/src/SystemProbe.h"
#include "devices/src/DeviceInfo.h"
#include "devices/src/PhysicalDevice.h"

#include <string>
#include <vector>

namespace Devices::Linux {

class DeviceManagerImpl;

// A disk or drive: hard disk, card reader slot, USB stick, optical or floppy drive. Names
// come from sysfs (replaced by the kernel's copy of the IDENTIFY data for ATA drives), sizes
// are exact. Source-file tag "PhysicalDeviceImpl".
class PhysicalDeviceImpl : public DeviceCommon<PhysicalDevice> {
public:
    PhysicalDeviceImpl(DeviceManagerImpl* manager, const DeviceInfo& record, std::vector<std::string> linkedVolumes);

    EPhysicalDeviceType getDeviceType() override { return m_deviceType; }
    const char* getHardwareVendor() override { return m_hardwareVendor.c_str(); }
    const char* getHardwareModel() override { return m_hardwareModel.c_str(); }
    const char* getHardwareSerial() override { return m_hardwareSerial.c_str(); }
    const char* getHardwareRevision() override { return m_hardwareRevision.c_str(); }
    const char* getMediaSerial() override { return m_mediaSerial.c_str(); }
    bool isDevicePresent() override { return m_devicePresent; }
    bool isMediaPresent() override { return m_ready; }
    EBusType getBusType() override { return m_busType; }
    std::uint32_t getLogicalDeviceCount() override { return static_cast<std::uint32_t>(m_linkedVolumes.size()); }
    const char* getLogicalDeviceIdentifier(std::uint32_t index) override;
    std::uint32_t getPortNumber() override { return m_portNumber; }

    // Media serial, geometry, ready and read-only flags; identity, type, bus and names
    // never change.
    void refresh() override;
    // resNotReady without a medium; otherwise the node opened read-only.
    Utils::Result openReader(Utils::BlockReader*& reader) override;
    // resReadOnly for a read-only drive, resSharingViolation while one of its volumes is
    // mounted; otherwise the node opened exclusively for reading and writing.
    Utils::Result openWriter(Utils::BlockWriter*& writer) override;
    bool isHardware() override { return true; }

    // The bus of an enumerator name, compared as whole, case-sensitive text.
    static EBusType busTypeOf(const std::string& enumeratorName);

private:
    bool readGeometry();
    bool readMediaSerial();
    bool readDescriptor();
    // The drive's names are missing, or cut short by the SCSI layer.
    bool namesMissing() const;
    // The manager's cache, the kernel's copy, then (mayAskDrive) the drive itself.
    Utils::Result readIdentifyData(IdentifyData& data, bool mayAskDrive);
    // SMART IDENTIFY, then IDENTIFY DEVICE through the device-operation layer.
    Utils::Result askDriveForIdentify(IdentifyData& data);
    bool hasMountedVolume();

    DeviceManagerImpl* m_managerImpl;
    DeviceInfo m_record;
    std::string m_devicePath;
    std::uint32_t m_portNumber = 0;
    EPhysicalDeviceType m_deviceType = pdtUnknown;
    std::string m_hardwareVendor;
    std::string m_hardwareModel;
    std::string m_hardwareSerial;
    std::string m_hardwareRevision;
    std::string m_mediaSerial;
    bool m_devicePresent = false;
    EBusType m_busType = btUnknown;
    std::vector<std::string> m_linkedVolumes;
};

} // namespace Devices::Linux
