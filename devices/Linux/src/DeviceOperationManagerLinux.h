#pragma once

#include "devices/Linux/src/SystemContext.h"
#include "devices/src/DevOp/ATACommand.h"
#include "devices/src/DevOp/DeviceOperationManagerImpl.h"
#include "devices/src/DevOp/SCSICommand.h"
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"

#include <array>
#include <string>

namespace DevOp {

enum AccessMethod : std::uint32_t {
    amUnknown = 0,
    amATAPassThroughDirect = 1,
    amATAPassThrough = 2,
    amSCSIPassThroughDirect = 3,
    amATAOverSCSI = 4,
    amNone = 7,
};

// The Linux manager: opens a device node read-only, finds out which route reaches the
// drive behind it (the probe) and carries operations over that route.
//   ATA direct      SG_IO with ATA PASS-THROUGH(16) on the command's own buffer
//   ATA buffered    HDIO_DRIVE_CMD (non-data and PIO data-in commands only)
//   SCSI direct     SG_IO with a 128-byte sense area
//   ATA over SCSI   SG_IO with ATA PASS-THROUGH(16) or the 0xCC pseudo command
//   SMART           HDIO_DRIVE_CMD IDENTIFY and HDIO_DRIVE_TASK RETURN SMART STATUS
// Everything goes through the context's transport. Source-file tag
// "DeviceOperationManagerLinux".
class DeviceOperationManagerLinux : public DeviceOperationManagerImpl {
public:
    explicit DeviceOperationManagerLinux(Devices::Linux::SystemContext context);
    ~DeviceOperationManagerLinux() override;

    Utils::Result open(const std::string& path, bool exclusive) override;
    Utils::Result setHandle(const std::string& path, DeviceHandle handle, bool exclusive, bool writeAccess,
                            bool readAccess, bool attributeAccess) override;
    Utils::Result execute(Operation& operation) override;
    DeviceHandle getHandle() const override { return m_handle; }
    bool isSMARTAvailable() const override { return m_smartAvailable; }
    const char* getPath() const override { return m_path.c_str(); }

    AccessMethod getAccessMethod() const { return m_accessMethod; }
    std::int32_t getPresetDeviceNumber() const { return m_presetDeviceNumber; }
    std::int32_t getATAPassThroughMode() const { return m_ataPassThroughMode; }
    int getLastOSError() const { return m_lastOSError; }
    void setPseudoPassThrough(bool pseudo) { m_pseudoPassThrough = pseudo; }

    // The routes; the probes call them directly.
    Utils::Result executeATA(ATACommand& command);
    Utils::Result ataPassThroughDirect(ATACommand& command);
    Utils::Result ataPassThrough(ATACommand& command);
    Utils::Result scsiPassThroughDirect(SCSICommand& command);
    Utils::Result ataOverSCSI(ATACommand& command);
    Utils::Result ataOverSCSIPseudo(ATACommand& command);
    Utils::Result runWrappedATA(ATACommand& command, SCSICommandATAPassThrough& wrapped, const char* route);

    // The probes outside the sequence.
    bool probePseudoATAOverSCSI();

private:
    using Identify = std::array<std::uint8_t, 512>;

    bool openDevice(bool exclusive);
    void closeOwnHandle();
    bool determineDeviceKind();
    bool probe();
    bool probeATA(const char* name, Utils::Result (DeviceOperationManagerLinux::*route)(ATACommand&));
    bool probeATAOverSCSI();
    bool probeATAOverSCSIHalf(EMasterSlave selection, Identify& data);
    bool resolveDeviceNumber(const Identify& master, const Identify& slave);
    bool probeSMARTIdentify();
    bool probeSMARTStatus();
    bool probeSCSI();

    // One SG_IO request. resOK when the device answered (sense and status then filled),
    // else the transport's failure.
    Utils::Result sendSgIo(const std::uint8_t* cdb, std::uint32_t cdbLength, EDataDirection direction,
                           std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeoutSeconds,
                           SCSISense& sense, const std::string& what);
    Utils::Result mapError(int error, const char* request, const std::string& what);

    Devices::Linux::SystemContext m_context;
    bool m_ownsHandle = false;
    bool m_smartAvailable = false;
    bool m_pseudoPassThrough = false;
    DeviceHandle m_handle = kInvalidHandle;
    int m_lastOSError = 0;
    std::string m_path;
    std::int32_t m_presetDeviceNumber = -1;
    std::int32_t m_ataPassThroughMode = -1;
    AccessMethod m_accessMethod = amUnknown;
};

} // namespace DevOp
