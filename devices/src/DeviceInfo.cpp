/*
 * Turns a device record into text for the log. The name function maps a device kind to a fixed
 * word, while the dump writes a record field by field, with each extent and each device path on
 * lines of its own. Neither changes the record.
 */
#include "devices/src/DeviceInfo.h"

#include "core/src/LogEntry.h"

namespace Devices {

// Returns string literals, so the caller frees nothing and may keep the pointer. A value outside
// the enumeration, such as 9 cast to the type, matches no case and falls through to "Unknown".
const char* interfaceClassName(EInterfaceClass interfaceClass)
{
    switch (interfaceClass) {
    case icDisk:
        return "Disk";
    case icCdrom:
        return "CDROM";
    case icWriteOnceDisk:
        return "WriteOnceDisk";
    case icFloppy:
        return "Floppy";
    case icVolume:
        return "Volume";
    }
    return "Unknown";
}

void DeviceInfo::dump() const
{
    const char* tag = "src/DeviceInfo";
    // One check up front skips all the loops below when debug logging is off. DeviceLinker calls
    // this right after its error lines, so those then stand without the record.
    if (!Log::wouldLog(Log::kDebug))
        return;
    KV_LOG(tag, Log::kDebug) << "### START DUMP InstanceID: " << instanceId << "####";
    KV_LOG(tag, Log::kDebug) << "  PhysicalDeviceObjectName " << physicalDeviceObjectName;
    KV_LOG(tag, Log::kDebug) << "  EnumeratorName " << enumeratorName;
    KV_LOG(tag, Log::kDebug) << "  Class " << deviceClassName;
    KV_LOG(tag, Log::kDebug) << "  KernelName " << kernelName << " Disk " << diskKernelName << " Dev " << deviceNumber
                             << " Partition " << partitionNumber;
    // The index ties the three lines of one extent together in the log.
    for (std::size_t i = 0; i < extents.size(); ++i) {
        KV_LOG(tag, Log::kDebug) << "  DiskNumber[" << i << "] " << extents[i].owner;
        KV_LOG(tag, Log::kDebug) << "  Offset[" << i << "] " << extents[i].offset;
        KV_LOG(tag, Log::kDebug) << "  Length[" << i << "] " << extents[i].length;
    }
    KV_LOG(tag, Log::kDebug) << "  DriverName " << driverName;
    // The path sets print in sorted order, and an empty set leaves no line.
    for (const auto& path : volumePaths)
        KV_LOG(tag, Log::kDebug) << "  VolumeDIPath " << path;
    for (const auto& path : diskPaths)
        KV_LOG(tag, Log::kDebug) << "  DiskDIPath " << path;
    for (const auto& path : cdromPaths)
        KV_LOG(tag, Log::kDebug) << "  CDROMDIPath " << path;
    for (const auto& path : writeOnceDiskPaths)
        KV_LOG(tag, Log::kDebug) << "  WriteOnceDiskDIPath " << path;
    for (const auto& path : floppyPaths)
        KV_LOG(tag, Log::kDebug) << "  FloppyDIPath " << path;
    KV_LOG(tag, Log::kDebug) << "### END DUMP ####";
}

} // namespace Devices
