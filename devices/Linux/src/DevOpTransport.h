#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>

namespace Devices::Linux {

// What sysfs tells about the device node behind a descriptor.
struct DeviceFacts {
    std::string kernelName; // "sdb", "sdb1", "sr0"; empty for a node sysfs does not know
    bool partition = false; // a partition (it has a "partition" entry)
    bool optical = false;   // an "sr" node or SCSI peripheral type 5
    std::string vendor, model, revision, serial;
};

// The requests the device-operation layer sends to a device: opening the node, SG_IO, the
// HDIO drive commands and the sysfs facts. Tests put a scripted transport in their place.
class DevOpTransport {
public:
    virtual ~DevOpTransport() = default;

    // Opens the node read-only (never for writing: closing a writable disk makes the kernel
    // probe it again), without waiting for media, close-on-exec, O_EXCL when exclusive.
    // 0 with the descriptor, or errno.
    virtual int openDevice(const std::string& path, bool exclusive, int& fd) = 0;
    virtual void closeDevice(int fd) = 0;
    // Whether the caller may write the node and it is not flagged read-only.
    virtual bool mayWrite(const std::string& path) = 0;

    // 0 when the request was carried (its outcome is in the header), else errno.
    virtual int sgIo(int fd, sg_io_hdr_t& request) = 0;
    // HDIO_DRIVE_CMD: args[0] command, [1] sector count (SMART: LBA low), [2] features,
    // [3] data sectors (SMART: also the sector count), then the data; on return [0] status,
    // [1] error, [2] sector count. 0 or errno.
    virtual int driveCommand(int fd, std::uint8_t* args) = 0;
    // HDIO_DRIVE_TASK: seven registers (command, features, sector count, LBA low, mid,
    // high, device). 0 or errno.
    virtual int driveTask(int fd, std::uint8_t* args) = 0;

    // 0 with the facts, or errno.
    virtual int deviceFacts(int fd, DeviceFacts& facts) = 0;
};

} // namespace Devices::Linux
