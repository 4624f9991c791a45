/*
 * Sends ATA and SCSI commands to a Linux block device through the context's transport, using
 * SG_IO, HDIO_DRIVE_CMD and HDIO_DRIVE_TASK. A handle comes from open, which owns it, or from
 * setHandle, which borrows it. Both then classify the device, and unless it is a partition or an
 * optical drive, a probe tries the routes and records the device kind and access method. Later
 * execute picks the route from that kind. m_lastOSError carries the errno behind a failure from
 * one step to the next.
 */
#include "devices/Linux/src/DeviceOperationManagerLinux.h"

#include "core/src/ErrorMap.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"
#include "devices/src/DevOp/SCSICommandATAPassThroughCC.h"
#include "devices/src/DevOp/SCSICommandInquiry.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace DevOp {

namespace {

constexpr const char* kTag = "src/DeviceOperationManagerLinux";
// The SG_IO header keeps this length in one byte, so it cannot grow past 255.
constexpr std::uint8_t kSenseSize = 128;
// sg_io_hdr host_status and driver_status values.
constexpr std::uint16_t kHostTimeOut = 0x03;
constexpr std::uint16_t kDriverTimeout = 0x06;
// Only says that sense data was delivered, so sendSgIo does not count it as a transport failure.
constexpr std::uint16_t kDriverSense = 0x08;

std::string describeOf(const ATACommand& command)
{
    return describeCommand(command);
}

} // namespace

std::unique_ptr<DeviceOperationManagerImpl> createPlatformDeviceOperationManager()
{
    return std::make_unique<DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host());
}

DeviceOperationManagerLinux::DeviceOperationManagerLinux(Devices::Linux::SystemContext context)
    : m_context(std::move(context))
{
}

DeviceOperationManagerLinux::~DeviceOperationManagerLinux()
{
    closeOwnHandle();
}

// Closes the descriptor only if open obtained it; a handle lent through setHandle is just
// forgotten. Both fields are reset, so a second call, such as the destructor's after a failed
// open, finds nothing to close.
void DeviceOperationManagerLinux::closeOwnHandle()
{
    if (m_handle != kInvalidHandle && m_ownsHandle && m_context.transport)
        m_context.transport->closeDevice(m_handle);
    m_handle = kInvalidHandle;
    m_ownsHandle = false;
}

// Keeps the raw errno in m_lastOSError as well as answering the mapped result, because open and
// setHandle build their own answer from it when the probe finds no usable route. request and what
// are logged without a separator, so request must end in a blank.
Utils::Result DeviceOperationManagerLinux::mapError(int error, const char* request, const std::string& what)
{
    m_lastOSError = error;
    KV_LOG(kTag, Log::kWarning) << request << what << ": " << error << " (" << Utils::ErrorMap::getOSErrorText(error)
                                << ")";
    return Utils::ErrorMap::mapOSError(error);
}

// ---- Opening ------------------------------------------------------------------------------

Utils::Result DeviceOperationManagerLinux::open(const std::string& path, bool exclusive)
{
    KV_LOG(kTag, Log::kDebug) << "open, " << static_cast<const void*>(this) << ", " << path;
    // One object serves one handle at a time; replacing an owned one here would leak its
    // descriptor.
    if (m_handle != kInvalidHandle) {
        KV_LOG(kTag, Log::kError) << "Already have a handle when attempting to open " << path;
        return Utils::resBusy;
    }
    m_path = path;
    if (!openDevice(exclusive)) {
        KV_LOG(kTag, Log::kDebug) << "Failed to open " << path << ": " << m_lastOSError;
        return Utils::ErrorMap::mapOSError(m_lastOSError);
    }
    // Must be set before the device is classified, since closeOwnHandle closes nothing without it.
    m_ownsHandle = true;
    if (!determineDeviceKind()) {
        KV_LOG(kTag, Log::kError) << "Failed to determine device type for " << path << ": " << m_lastOSError;
        // This is 0 when classification failed without an errno, as for an optical drive whose
        // facts were read; the caller then gets resInternalError instead of a mapped 0.
        const int error = m_lastOSError;
        closeOwnHandle();
        return error ? Utils::ErrorMap::mapOSError(error) : Utils::resInternalError;
    }
    // Routes that failed during a successful probe may have left their errno here.
    m_lastOSError = 0;
    KV_LOG(kTag, Log::kDebug) << "Opened " << path << " DeviceType " << static_cast<std::uint32_t>(m_deviceKind);
    return Utils::resOK;
}

// Falls back from O_EXCL to a shared open whatever the first error was, so m_exclusive, not the
// argument, tells which kind of open succeeded. The access flags are cleared first and stay false
// on failure, when m_lastOSError holds the errno of the last attempt.
bool DeviceOperationManagerLinux::openDevice(bool exclusive)
{
    m_lastOSError = 0;
    m_exclusive = m_readAccess = m_attributeAccess = m_writeAccess = false;
    if (!m_context.transport) {
        m_lastOSError = ENOTTY;
        return false;
    }
    // Read-only in every case; O_EXCL first when asked, then shared.
    for (const bool excl : {true, false}) {
        if (excl && !exclusive)
            continue;
        int fd = -1;
        const int error = m_context.transport->openDevice(m_path, excl, fd);
        const char* label = excl ? "R EXCL" : "R SHARED";
        if (error == 0) {
            KV_LOG(kTag, Log::kDebug) << "OK: open " << label << " " << m_path;
            m_handle = fd;
            m_exclusive = excl;
            m_readAccess = m_attributeAccess = true;
            // The descriptor itself is read-only; this records what the transport says about the
            // path, not that the device is open for writing.
            m_writeAccess = m_context.transport->mayWrite(m_path);
            return true;
        }
        m_lastOSError = error;
        KV_LOG(kTag, Log::kDebug) << "Failed: open " << label << " " << m_path << ": " << error;
    }
    return false;
}

// Adopts a descriptor that the caller keeps owning. The access flags are stored as given, and
// neither the destructor nor a failure closes the handle. If the device cannot be classified the
// handle is dropped, so that a later open or setHandle is not turned away with resBusy.
Utils::Result DeviceOperationManagerLinux::setHandle(const std::string& path, DeviceHandle handle, bool exclusive,
                                                     bool writeAccess, bool readAccess, bool attributeAccess)
{
    KV_LOG(kTag, Log::kDebug) << "setHandle, " << static_cast<const void*>(this) << ", " << path;
    if (m_handle != kInvalidHandle) {
        KV_LOG(kTag, Log::kError) << "Already have a handle when attempting to set handle for " << path;
        return Utils::resBusy;
    }
    m_path = path;
    m_handle = handle;
    m_exclusive = exclusive;
    m_writeAccess = writeAccess;
    m_readAccess = readAccess;
    m_attributeAccess = attributeAccess;
    m_ownsHandle = false;
    if (determineDeviceKind()) {
        KV_LOG(kTag, Log::kDebug) << "setHandle for " << path << " succeeded, DeviceType "
                                  << static_cast<std::uint32_t>(m_deviceKind);
        return Utils::resOK;
    }
    KV_LOG(kTag, Log::kDebug) << "Could not determine device type in setHandle for " << path;
    m_handle = kInvalidHandle;
    return m_lastOSError ? Utils::ErrorMap::mapOSError(m_lastOSError) : Utils::resInternalError;
}

// Classifies the device behind the handle. A partition becomes a volume at once and is sent no
// probe commands, an optical drive is turned down, and the rest goes to probe. Failing to read the
// facts is not fatal: the errno is kept and the probe still decides.
bool DeviceOperationManagerLinux::determineDeviceKind()
{
    if (!m_context.transport)
        return false;
    Devices::Linux::DeviceFacts facts;
    // Clears what a refused exclusive open left behind when the shared one succeeded.
    m_lastOSError = 0;
    const int error = m_context.transport->deviceFacts(m_handle, facts);
    if (error != 0) {
        m_lastOSError = error;
        KV_LOG(kTag, Log::kWarning) << "Device facts of " << m_path << " failed: " << error;
    } else if (facts.partition) {
        KV_LOG(kTag, Log::kDebug) << "DeviceType Volume";
        m_deviceKind = dkVolume;
        return true;
    } else if (facts.optical) {
        KV_LOG(kTag, Log::kWarning) << "Unhandled DeviceType " << 5;
        return false;
    }
    return probe();
}

// ---- The probe ------------------------------------------------------------------------------

bool DeviceOperationManagerLinux::probe()
{
    KV_LOG(kTag, Log::kDebug) << "=======================";
    KV_LOG(kTag, Log::kDebug) << "==== Starting probe of " << m_path;
    // All six probes run even after one has answered, so the log shows the outcome of each, and
    // their side effects happen regardless: probeATAOverSCSI may set m_presetDeviceNumber although
    // a direct route wins below. These calls bypass executeATA and so leave m_ataPassThroughMode
    // alone.
    const bool ataDirect = probeATA("ATA direct ", &DeviceOperationManagerLinux::ataPassThroughDirect);
    const bool ataIndirect = probeATA("ATA indirect ", &DeviceOperationManagerLinux::ataPassThrough);
    const bool ataOverSCSI = probeATAOverSCSI();
    const bool smartIdentify = probeSMARTIdentify();
    const bool smartStatus = probeSMARTStatus();
    const bool scsi = probeSCSI();
    m_smartAvailable = false;
    // The order of the branches is the order of preference. A drive that answers both IDENTIFY
    // through SG_IO and INQUIRY becomes dkATA with amATAPassThroughDirect, not dkSCSI. SCSI must
    // come last, because the kernel's SCSI layer answers INQUIRY for ATA drives too.
    if (ataDirect) {
        m_deviceKind = dkATA;
        m_accessMethod = amATAPassThroughDirect;
    } else if (ataIndirect) {
        m_deviceKind = dkATA;
        m_accessMethod = amATAPassThrough;
    } else if (ataOverSCSI) {
        m_deviceKind = dkATAOverSCSI;
        m_accessMethod = amATAOverSCSI;
    } else if (smartIdentify || smartStatus) {
        m_deviceKind = dkATA;
        // No pass-through route gave IDENTIFY data, so no access method is recorded, only that
        // SMART requests get through.
        m_accessMethod = amNone;
        m_smartAvailable = true;
    } else if (scsi) {
        m_deviceKind = dkSCSI;
        m_accessMethod = amSCSIPassThroughDirect;
    } else {
        m_deviceKind = dkNone;
        m_accessMethod = amNone;
    }
    KV_LOG(kTag, Log::kDebug) << "==== Completed probe of " << m_path << " - Device type "
                              << static_cast<std::uint32_t>(m_deviceKind) << " Access method "
                              << static_cast<std::uint32_t>(m_accessMethod);
    KV_LOG(kTag, Log::kDebug) << "=======================";
    // False makes open close the device and setHandle drop it.
    return m_deviceKind != dkNone;
}

// Sends IDENTIFY DEVICE by the given route. Passing the route as a member pointer lets the direct
// and the buffered path share one set of checks and log lines. name must end in a blank, as it is
// put straight before the command's description.
bool DeviceOperationManagerLinux::probeATA(const char* name,
                                           Utils::Result (DeviceOperationManagerLinux::*route)(ATACommand&))
{
    ATACommandIdentifyDevice command;
    const std::string what = describeOf(command);
    KV_LOG(kTag, Log::kDebug) << "Probe: " << name << what << " on " << m_path;
    const Utils::Result result = (this->*route)(command);
    // A bridge may answer an unknown command with GOOD and no data: only a drive's own
    // answer counts.
    const bool answered =
        result == Utils::resOK && !command.hasError() && isUsableIdentifyData(command.getBuffer());
    if (answered) {
        KV_LOG(kTag, Log::kDebug) << "Probe OK: " << name << what << " on " << m_path << " succeeded";
    } else if (result == Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "Probe NoData: " << name << what << " on " << m_path
                                  << " succeeded, but no data returned";
    } else {
        KV_LOG(kTag, Log::kDebug) << "Probe Fail: " << name << what << " on " << m_path << " failed: "
                                  << static_cast<int>(result);
    }
    return answered;
}

// Asks one of the two positions for IDENTIFY data. The selection is set explicitly, so ataOverSCSI
// neither applies the preset number nor fails on msUndefined. data is written whenever the request
// went through, even if the answer is unusable, so it counts only after a true return.
bool DeviceOperationManagerLinux::probeATAOverSCSIHalf(EMasterSlave selection, Identify& data)
{
    ATACommandIdentifyDevice command;
    command.setMasterSlave(selection);
    const std::string what = describeOf(command);
    const char* half = selection == msSlave ? " (slave)" : " (master)";
    KV_LOG(kTag, Log::kDebug) << "Probe: ATA over SCSI " << what << " on " << m_path << half;
    const Utils::Result result = ataOverSCSI(command);
    if (result != Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "Probe Fail: ATA over SCSI " << what << " on " << m_path << half
                                  << " failed: " << static_cast<int>(result);
        return false;
    }
    std::memcpy(data.data(), command.getBuffer(), data.size());
    if (!command.hasError() && isUsableIdentifyData(data.data())) {
        KV_LOG(kTag, Log::kDebug) << "Probe OK: ATA over SCSI " << what << " on " << m_path << half << " succeeded";
        return true;
    }
    KV_LOG(kTag, Log::kDebug) << "Probe NoData: ATA over SCSI " << what << " on " << m_path << half
                              << " succeeded, but no data returned";
    return false;
}

// Finds the position at which the drive answers and keeps it in m_presetDeviceNumber, 0 for master
// and 1 for slave; ataOverSCSI later applies it to commands that carry no selection. If just one
// half answers, that settles it; if neither does, the route is ruled out.
bool DeviceOperationManagerLinux::probeATAOverSCSI()
{
    Identify master{};
    Identify slave{};
    const bool masterAnswered = probeATAOverSCSIHalf(msMaster, master);
    const bool slaveAnswered = probeATAOverSCSIHalf(msSlave, slave);
    if (masterAnswered && slaveAnswered) {
        // The same identity twice is taken as one drive answering to both selections, so master
        // will do.
        if (sameIdentity(master.data(), slave.data())) {
            m_presetDeviceNumber = 0;
            return true;
        }
        // Two different drives answered, and the kernel's names must tell which of them this node
        // stands for.
        return resolveDeviceNumber(master, slave);
    }
    if (masterAnswered) {
        m_presetDeviceNumber = 0;
        return true;
    }
    if (slaveAnswered) {
        m_presetDeviceNumber = 1;
        return true;
    }
    return false;
}

// Compares the kernel's names for the node with both IDENTIFY answers: model first, then revision,
// then serial number. A field takes part only if the two drives differ in it and the kernel gave a
// value, and it decides only if exactly one drive matches. Without a decision the result is false
// and the whole route is rejected, since a guess could send commands to the wrong drive.
bool DeviceOperationManagerLinux::resolveDeviceNumber(const Identify& master, const Identify& slave)
{
    // The drive's names as the kernel reports them for this node stand in for the storage
    // descriptor.
    Devices::Linux::DeviceFacts facts;
    KV_LOG(kTag, Log::kDebug) << "Attempting device facts on " << m_path;
    if (const int error = m_context.transport->deviceFacts(m_handle, facts); error != 0) {
        m_lastOSError = error;
        KV_LOG(kTag, Log::kWarning) << "Device facts on " << m_path << " failed: " << error;
        // With empty facts the three comparisons below are skipped and the function ends in its
        // false return.
        facts = {};
    }
    const std::string model = Utils::trim(facts.model);
    const std::string vendor = Utils::trim(facts.vendor);
    const std::string serial = Utils::trim(facts.serial);
    const std::string revision = Utils::trim(facts.revision);
    KV_LOG(kTag, Log::kDebug) << "Device facts on " << m_path << " success: Model '" << model << "' Vendor '"
                              << vendor << "' Serial '" << serial << "' Revision '" << revision << "'";

    // The numbers are the first word and the word count within the IDENTIFY data: the model fills
    // words 27 to 46, which is 40 characters, the serial number words 10 to 19 and the firmware
    // revision words 23 to 26.
    const std::string masterModel = ataIdentifyString(master.data(), 27, 20);
    const std::string slaveModel = ataIdentifyString(slave.data(), 27, 20);
    const std::string masterSerial = ataIdentifyString(master.data(), 10, 10);
    const std::string slaveSerial = ataIdentifyString(slave.data(), 10, 10);
    const std::string masterRevision = ataIdentifyString(master.data(), 23, 4);
    const std::string slaveRevision = ataIdentifyString(slave.data(), 23, 4);

    // -1 none, 0 master, 1 slave.
    auto pick = [](const std::string& candidate, const std::string& a, const std::string& b) {
        // The comparison is exact. With a "X1" and b "X2", candidate "X2" fails here and gives 1
        // below, while candidate "X" matches neither and gives -1.
        if (a == candidate && b != candidate)
            return 0;
        if (b == candidate && a != candidate)
            return 1;
        return -1;
    };
    auto decide = [&](int number, const char* basis, const std::string& candidate, const std::string& a,
                      const std::string& b) {
        // Keeps the choice for later commands; the constant true lets the callers below return the
        // outcome directly.
        m_presetDeviceNumber = number;
        KV_LOG(kTag, Log::kDebug) << "Using DeviceNumber " << number << " for " << m_path << " - based on " << basis
                                  << " '" << candidate << "' - '" << a << "' - '" << b << "'";
        return true;
    };
    if (masterModel != slaveModel && (!model.empty() || !vendor.empty())) {
        // The kernel may hold a drive's name split into vendor and model, so the joined forms are
        // tried as well: vendor "AB" and model "CD1" give "CD1", "AB CD1" and "ABCD1", in that
        // order.
        for (const std::string& candidate : {model, vendor + " " + model, vendor + model})
            if (const int n = pick(candidate, masterModel, slaveModel); n >= 0)
                return decide(n, "Models", candidate, masterModel, slaveModel);
    }
    if (masterRevision != slaveRevision && !revision.empty())
        if (const int n = pick(revision, masterRevision, slaveRevision); n >= 0)
            return decide(n, "Revision", revision, masterRevision, slaveRevision);
    if (masterSerial != slaveSerial && !serial.empty())
        if (const int n = pick(serial, masterSerial, slaveSerial); n >= 0)
            return decide(n, "Serial", serial, masterSerial, slaveSerial);
    KV_LOG(kTag, Log::kError) << "Could not determine device number for " << m_path;
    return false;
}

// A failure here is only logged and not kept in m_lastOSError, so open does not report this errno.
bool DeviceOperationManagerLinux::probeSMARTIdentify()
{
    // IDENTIFY through the drive-command request; no SMART ENABLE OPERATIONS is sent, since
    // it would change the state of the drive being recovered.
    std::vector<std::uint8_t> args(4 + 512, 0);
    // The four leading bytes are the request's header. args[3] asks for one sector, which the
    // kernel places behind the header; hence the size of 4 + 512 bytes and the data at args + 4.
    args[0] = 0xEC;
    args[3] = 1;
    KV_LOG(kTag, Log::kDebug) << "Probe: SMART IDENTIFY on " << m_path;
    const int error = m_context.transport->driveCommand(m_handle, args.data());
    if (error != 0) {
        KV_LOG(kTag, Log::kDebug) << "Probe Fail: SMART IDENTIFY on " << m_path << " failed: " << error;
        return false;
    }
    if (!isUsableIdentifyData(args.data() + 4)) {
        KV_LOG(kTag, Log::kDebug) << "Probe NoData: SMART IDENTIFY on " << m_path << " succeeded, but no data returned";
        return false;
    }
    KV_LOG(kTag, Log::kDebug) << "Probe OK: SMART IDENTIFY on " << m_path << " succeeded";
    return true;
}

// A completed request counts as a yes. The registers that come back in args are not looked at, so
// true says that the drive takes the SMART request, not what state it reports.
bool DeviceOperationManagerLinux::probeSMARTStatus()
{
    // The order is command, feature, sector count, LBA low, mid and high, then the device
    // register. 0x4F and 0xC2 are the same LBA mid and high values that ataPassThrough demands of
    // a SMART command.
    std::uint8_t args[7] = {0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0};
    KV_LOG(kTag, Log::kDebug) << "DIOCTL HDIO_DRIVE_TASK RETURN_SMART_STATUS on " << m_path;
    const int error = m_context.transport->driveTask(m_handle, args);
    if (error == 0) {
        KV_LOG(kTag, Log::kDebug) << "DIOCTL HDIO_DRIVE_TASK RETURN_SMART_STATUS on " << m_path << " : OK";
        return true;
    }
    // These three errnos are the usual answers of a driver that lacks the request, an ordinary
    // outcome while probing, so they are logged at debug level and others as errors.
    KV_LOG(kTag, (error == ENOTTY || error == EINVAL || error == EOPNOTSUPP) ? Log::kDebug : Log::kError)
        << "DIOCTL HDIO_DRIVE_TASK RETURN_SMART_STATUS on " << m_path << " : " << error << " ("
        << Utils::ErrorMap::getOSErrorText(error) << ")";
    return false;
}

// Needs only resOK: neither the sense nor the returned INQUIRY data is examined, so a device that
// answers with a bad status and sense still counts as SCSI.
bool DeviceOperationManagerLinux::probeSCSI()
{
    SCSICommandInquiry inquiry;
    const std::string what = describeCommand(inquiry);
    KV_LOG(kTag, Log::kDebug) << "Probe: SCSI " << what << " on " << m_path;
    const Utils::Result result = scsiPassThroughDirect(inquiry);
    if (result == Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "Probe OK: SCSI " << what << " on " << m_path << " succeeded";
        return true;
    }
    KV_LOG(kTag, Log::kDebug) << "Probe Fail: SCSI " << what << " on " << m_path << " failed: "
                              << static_cast<int>(result);
    return false;
}

bool DeviceOperationManagerLinux::probePseudoATAOverSCSI()
{
    ATACommandIdentifyDevice command;
    const std::string what = describeOf(command);
    KV_LOG(kTag, Log::kDebug) << "Probe: Pseudo ATA over SCSI " << what << " on " << m_path;
    const Utils::Result result = ataOverSCSIPseudo(command);
    if (result != Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "Probe Fail: Pseudo ATA over SCSI " << what << " on " << m_path << " failed: "
                                  << static_cast<int>(result);
        return false;
    }
    if (!command.hasError() && isUsableIdentifyData(command.getBuffer())) {
        KV_LOG(kTag, Log::kDebug) << "Probe OK: Pseudo ATA over SCSI " << what << " on " << m_path << " succeeded";
        return true;
    }
    KV_LOG(kTag, Log::kDebug) << "Probe NoData: Pseudo ATA over SCSI " << what << " on " << m_path
                              << " succeeded, but no data returned";
    return false;
}

// ---- Execution ------------------------------------------------------------------------------

Utils::Result DeviceOperationManagerLinux::execute(Operation& operation)
{
    // The casts rely on getKind matching the operation's real class. SCSI commands go out whatever
    // kind the device has, while an ATA command travels inside a SCSI command for dkATAOverSCSI
    // and through executeATA otherwise.
    switch (operation.getKind()) {
    case okSCSI:
        return scsiPassThroughDirect(static_cast<SCSICommand&>(operation));
    case okATA: {
        auto& command = static_cast<ATACommand&>(operation);
        if (m_deviceKind != dkATAOverSCSI)
            return executeATA(command);
        return m_pseudoPassThrough ? ataOverSCSIPseudo(command) : ataOverSCSI(command);
    }
    default:
        return Utils::resNotImplemented;
    }
}

// Chooses between the SG_IO and HDIO_DRIVE_CMD routes and remembers the choice in
// m_ataPassThroughMode: -1 is undecided, 0 is direct and other values are buffered. The first
// command settles it for the following ones; the access method recorded by the probe is not
// consulted.
Utils::Result DeviceOperationManagerLinux::executeATA(ATACommand& command)
{
    Utils::Result result;
    switch (m_ataPassThroughMode) {
    case -1:
        result = ataPassThroughDirect(command);
        // Only these two results, which ataPassThroughDirect gives for a refused wrapper, lead to
        // the second route. Any other result, a timeout included, settles on the direct route and
        // is returned without a second try.
        if (result == Utils::resInvalidParameter || result == Utils::resInvalidRequestType) {
            result = ataPassThrough(command);
            m_ataPassThroughMode = 1;
        } else {
            m_ataPassThroughMode = 0;
        }
        break;
    case 0:
        result = ataPassThroughDirect(command);
        break;
    default:
        result = ataPassThrough(command);
        break;
    }
    KV_LOG(kTag, Log::kDebug) << "ATA " << describeOf(command) << " on " << m_path << " returned "
                              << static_cast<int>(result) << " Status 0x" << std::hex
                              << static_cast<unsigned>(command.getStatus()) << " Error 0x"
                              << static_cast<unsigned>(command.getError());
    return result;
}

// Carries out the SG_IO exchange for SCSI and direct ATA commands. resOK means that the device
// answered, not that it did what was asked: a bad status with sense data also ends in resOK, and
// the caller must read sense, which is set only then. cdbLength must not exceed 16, the size of
// cdbCopy; both callers see to that.
Utils::Result DeviceOperationManagerLinux::sendSgIo(const std::uint8_t* cdb, std::uint32_t cdbLength,
                                                    EDataDirection direction, std::uint8_t* data,
                                                    std::uint32_t dataLength, std::uint32_t timeoutSeconds,
                                                    SCSISense& sense, const std::string& what)
{
    if (!m_context.transport || m_handle == kInvalidHandle)
        return Utils::resInvalidParameter;
    std::uint8_t senseArea[kSenseSize] = {};
    std::uint8_t cdbCopy[16] = {};
    std::memcpy(cdbCopy, cdb, cdbLength);
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    // Data moves only with both a length and a direction. Otherwise the request goes out as
    // SG_DXFER_NONE, and the length and the pointer are cleared to match.
    request.dxfer_direction = dataLength == 0 ? SG_DXFER_NONE
                              : direction == ddIn ? SG_DXFER_FROM_DEV
                              : direction == ddOut ? SG_DXFER_TO_DEV
                                                   : SG_DXFER_NONE;
    if (request.dxfer_direction == SG_DXFER_NONE)
        dataLength = 0;
    request.cmd_len = static_cast<unsigned char>(cdbLength);
    request.cmdp = cdbCopy;
    request.mx_sb_len = kSenseSize;
    request.sbp = senseArea;
    request.dxfer_len = dataLength;
    request.dxferp = dataLength ? data : nullptr;
    // The field counts milliseconds: 30 s gives 30000. The largest value that can be multiplied is
    // 4294967 s, giving 4294967000; above that the timeout is capped at 0xFFFFFFFF, where the
    // product would wrap round to a much shorter one.
    request.timeout = timeoutSeconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : timeoutSeconds * 1000;

    if (const int error = m_context.transport->sgIo(m_handle, request); error != 0)
        return mapError(error, "ioctl SG_IO failed for ", what);
    // The request reached the kernel but the transport failed on the way to the device.
    const unsigned driver = request.driver_status & 0x0F;
    // driver keeps only the low four bits, which hold the code itself. Timeouts are picked out
    // first, because the general test below would turn them into resIOError.
    if (request.host_status == kHostTimeOut || driver == kDriverTimeout) {
        KV_LOG(kTag, Log::kWarning) << "SG_IO timed out for " << what << " on " << m_path;
        return Utils::resTimeout;
    }
    if (request.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
        KV_LOG(kTag, Log::kWarning) << "SG_IO transport failure for " << what << " on " << m_path << ": host "
                                    << request.host_status << " driver " << request.driver_status;
        return Utils::resIOError;
    }
    // The limit keeps SCSISense from being given a length beyond senseArea.
    const std::uint32_t senseLength = std::min<std::uint32_t>(request.sb_len_wr, kSenseSize);
    // A bad status without sense leaves the caller nothing to judge by, so it is made an error
    // here.
    if (request.status != 0 && senseLength == 0) {
        KV_LOG(kTag, Log::kWarning) << "SG_IO status " << static_cast<unsigned>(request.status)
                                    << " without sense for " << what << " on " << m_path;
        return Utils::resIOError;
    }
    sense = SCSISense(senseArea, senseLength, request.status);
    return Utils::resOK;
}

// Checks what sendSgIo takes for granted, a CDB of 1 to 16 bytes and a buffer wherever data is to
// move, then sends the command and stores the sense in it. On failure the command's sense is left
// as it was. The wrapped ATA routes end here too.
Utils::Result DeviceOperationManagerLinux::scsiPassThroughDirect(SCSICommand& command)
{
    const std::string what = describeCommand(command);
    const std::uint32_t cdbLength = command.getCDBLength();
    if (cdbLength == 0 || cdbLength > 16) {
        KV_LOG(kTag, Log::kWarning) << "CDB of " << cdbLength << " bytes for " << what << " is not supported";
        return Utils::resNotSupported;
    }
    if (command.getDirection() != ddNone && command.getBufferSize() != 0 && !command.getBuffer())
        return Utils::resInvalidParameter;
    KV_LOG(kTag, Log::kDebug) << "Attempting SG_IO on " << m_path << " for " << what;
    SCSISense sense;
    const Utils::Result result = sendSgIo(command.cdb().data(), cdbLength, command.getDirection(), command.getBuffer(),
                                          command.getBufferSize(), command.getTimeoutSeconds(), sense, what);
    if (result != Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "Failed SG_IO on " << m_path << " for " << what;
        return result;
    }
    KV_LOG(kTag, Log::kDebug) << "Completed SG_IO on " << m_path << " for " << what;
    command.setSense(sense);
    KV_LOG(kTag, Log::kDebug) << "SCSI " << what << " on " << m_path << " returned " << 0 << " Sense "
                              << sense.toString();
    return Utils::resOK;
}

// Packs the ATA command into a 16-byte pass-through CDB. The drive's registers come back inside
// the sense data, so applySense has to run before the caller asks the command about errors.
Utils::Result DeviceOperationManagerLinux::ataPassThroughDirect(ATACommand& command)
{
    const std::string what = describeOf(command);
    if (command.getBufferSectors() != 0 && !command.getBuffer())
        return Utils::resInvalidParameter;
    std::uint8_t cdb[16];
    SCSICommandATAPassThrough::buildCDB(command, cdb);
    SCSISense sense;
    const Utils::Result result = sendSgIo(cdb, 16, command.getDirection(), command.getBuffer(),
                                          command.getBufferSize(), command.getTimeoutSeconds(), sense, what);
    if (result != Utils::resOK)
        return result;
    // The SCSI layer refusing ATA PASS-THROUGH itself is a refused request: the buffered
    // route may still reach the drive.
    if (sense.getSenseKey() == 5) {
        KV_LOG(kTag, Log::kWarning) << "ATA PASS-THROUGH refused for " << what << " on " << m_path << ": "
                                    << sense.toString();
        // While the mode is undecided, both results make executeATA turn to HDIO_DRIVE_CMD; the
        // ASC only selects which of them is answered.
        return sense.getASC() == 0x20 ? Utils::resInvalidRequestType : Utils::resInvalidParameter;
    }
    SCSICommandATAPassThrough::applySense(sense, command, kTag, "ATA PASS THROUGH 16", false);
    return Utils::resOK;
}

// The buffered route, for commands that fit the few fields of HDIO_DRIVE_CMD. The rest is refused
// with resNotSupported before anything is sent, as the drive would otherwise receive a different
// command from the one asked for. If the request fails, the command's result and buffer stay
// untouched.
Utils::Result DeviceOperationManagerLinux::ataPassThrough(ATACommand& command)
{
    const std::string what = describeOf(command);
    if (!m_context.transport || m_handle == kInvalidHandle)
        return Utils::resInvalidParameter;
    // HDIO_DRIVE_CMD carries the command, features, sector count and (SMART) LBA low, and
    // moves data only from the drive by PIO.
    const TaskFile& tf = command.currentTaskFile();
    const bool smart = tf[tfCommand] == 0xB0;
    const std::uint16_t sectors = command.getBufferSectors();
    // The request has no place for 48-bit addresses, the device register or, outside SMART, an
    // LBA, so these must be absent or zero; 0x1F covers the slave bit and the address bits. A read
    // is limited to 1 to 255 sectors because its count is one byte. For SMART that byte is also
    // the sector count register, so the two must agree.
    const bool expressible =
        !command.isLBA48() && !command.isUseDMA() &&
        (command.getDirection() == ddNone || command.getDirection() == ddIn) &&
        (command.getDirection() == ddIn ? sectors >= 1 && sectors <= 255 : true) && (tf[tfDevice] & 0x1F) == 0 &&
        (smart ? tf[tfLBAMid] == 0x4F && tf[tfLBAHigh] == 0xC2 &&
                     tf[tfSectorCount] == (command.getDirection() == ddIn ? sectors : 0)
               : tf[tfLBALow] == 0 && tf[tfLBAMid] == 0 && tf[tfLBAHigh] == 0);
    if (!expressible) {
        KV_LOG(kTag, Log::kDebug) << "HDIO_DRIVE_CMD cannot carry " << what;
        return Utils::resNotSupported;
    }
    if (sectors != 0 && !command.getBuffer())
        return Utils::resInvalidParameter;
    const std::uint32_t dataSectors = command.getDirection() == ddIn ? sectors : 0;
    // Four header bytes plus the data: one sector needs 516 bytes, and the largest read of 255
    // sectors needs 130564.
    std::vector<std::uint8_t> args(4 + static_cast<std::size_t>(dataSectors) * 512, 0);
    args[0] = tf[tfCommand];
    // The second byte depends on the command: the kernel takes it as LBA low for SMART and as the
    // sector count otherwise. A one-sector SMART read with feature 0xD0 and LBA low 0 becomes B0
    // 00 D0 01.
    args[1] = smart ? tf[tfLBALow] : tf[tfSectorCount];
    args[2] = tf[tfFeatures];
    args[3] = static_cast<std::uint8_t>(smart ? tf[tfSectorCount] : dataSectors);
    if (const int error = m_context.transport->driveCommand(m_handle, args.data()); error != 0)
        return mapError(error, "ioctl HDIO_DRIVE_CMD failed for ", what);
    // On return the kernel has overwritten the first three bytes with status, error and sector
    // count, so they no longer hold what was sent.
    command.currentResult()[rrStatus] = args[0];
    command.currentResult()[rrError] = args[1];
    command.currentResult()[rrSectorCount] = args[2];
    if (dataSectors)
        std::memcpy(command.getBuffer(), args.data() + 4, static_cast<std::size_t>(dataSectors) * 512);
    return Utils::resOK;
}

// Fills in a missing master or slave selection from the number the probe kept; it is written into
// the caller's command and stays there. A selection already made is left alone. With neither, the
// command is refused unsent, as the drive it is meant for is unknown.
Utils::Result DeviceOperationManagerLinux::ataOverSCSI(ATACommand& command)
{
    if (m_presetDeviceNumber != -1 && command.getMasterSlave() == msUndefined) {
        KV_LOG(kTag, Log::kDebug) << "Using preset DN " << m_presetDeviceNumber << " for " << describeOf(command);
        command.setMasterSlave(m_presetDeviceNumber == 1 ? msSlave : msMaster);
    }
    if (command.getMasterSlave() == msUndefined) {
        KV_LOG(kTag, Log::kDebug) << "MS undefined for " << describeOf(command);
        return Utils::resInvalidConfiguration;
    }
    SCSICommandATAPassThrough wrapped(command);
    return runWrappedATA(command, wrapped, "ATA over SCSI ");
}

// Differs from ataOverSCSI in the wrapper class and in needing no selection; the preset number
// plays no part.
Utils::Result DeviceOperationManagerLinux::ataOverSCSIPseudo(ATACommand& command)
{
    SCSICommandATAPassThroughCC wrapped(command);
    return runWrappedATA(command, wrapped, "ATA over SCSI CC ");
}

// Sends an ATA command wrapped in a SCSI pass-through and copies the answer back into it.
Utils::Result DeviceOperationManagerLinux::runWrappedATA(ATACommand& command, SCSICommandATAPassThrough& wrapped,
                                                         const char* route)
{
    // Has to come first, since the size compared below is that of the prepared wrapper. If it
    // differs from the command's own buffer size, nothing is sent.
    wrapped.prepare();
    Utils::Result result = Utils::resOK;
    if (command.getBufferSectors() != 0 && wrapped.getBufferSize() != command.getBufferSize())
        result = Utils::resInvalidParameter;
    else
        result = scsiPassThroughDirect(wrapped);
    // Exactly one of the two is called, even when nothing was sent. After a success
    // scsiPassThroughDirect has already stored the sense in wrapped, where completed can find it.
    if (result == Utils::resOK)
        wrapped.completed();
    else
        wrapped.failed();
    KV_LOG(kTag, Log::kDebug) << route << describeOf(command) << " on " << m_path << " returned "
                              << static_cast<int>(result);
    return result;
}

} // namespace DevOp
