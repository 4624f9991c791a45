#pragma once

// What the device-operation tests share: a scripted transport that answers SG_IO, the HDIO
// drive requests, opens and sysfs facts from tables, and records every request.

#include "devices/Linux/src/DevOpTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace KvTest {

// The device's answer to one SG_IO request.
struct SgAnswer {
    int error = 0;                   // errno of the ioctl itself
    std::uint8_t status = 0;         // SCSI status
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    std::vector<std::uint8_t> sense; // written up to the sense area's size
    std::vector<std::uint8_t> data;  // copied into a data-in buffer
};

// The answer to one HDIO_DRIVE_CMD: errno, and the data behind the four registers.
struct DriveAnswer {
    int error = ENOTTY;
    std::vector<std::uint8_t> data;
    std::uint8_t status = 0x50;
};

struct RecordedRequest {
    std::string kind; // "sgio", "drivecmd", "drivetask"
    std::vector<std::uint8_t> bytes; // CDB or registers
    int direction = 0;
    std::uint32_t length = 0;
    std::uint32_t timeoutMs = 0;
};

class FakeDevOpTransport : public Devices::Linux::DevOpTransport {
public:
    // Scripts. Unset ones answer as a device that knows none of the requests.
    std::function<SgAnswer(const std::vector<std::uint8_t>& cdb)> onSgIo;
    std::function<DriveAnswer(const std::uint8_t* registers)> onDriveCommand;
    std::function<int(const std::uint8_t* registers)> onDriveTask;
    int openError = 0;
    int exclusiveOpenError = 0;
    bool writable = false;
    int factsError = 0;
    Devices::Linux::DeviceFacts facts;

    std::vector<RecordedRequest> requests;
    int opened = 0;
    int closed = 0;
    bool lastOpenExclusive = false;

    int openDevice(const std::string&, bool exclusive, int& fd) override
    {
        lastOpenExclusive = exclusive;
        if (exclusive && exclusiveOpenError)
            return exclusiveOpenError;
        if (openError)
            return openError;
        fd = 100 + opened++;
        return 0;
    }
    void closeDevice(int) override { ++closed; }
    bool mayWrite(const std::string&) override { return writable; }

    int sgIo(int, sg_io_hdr_t& request) override
    {
        RecordedRequest recorded{"sgio", {request.cmdp, request.cmdp + request.cmd_len}, request.dxfer_direction,
                                 request.dxfer_len, request.timeout};
        requests.push_back(recorded);
        SgAnswer refused;
        refused.error = EINVAL;
        const SgAnswer answer = onSgIo ? onSgIo(recorded.bytes) : refused;
        if (answer.error)
            return answer.error;
        request.status = answer.status;
        request.masked_status = static_cast<unsigned char>(answer.status >> 1);
        request.host_status = answer.hostStatus;
        request.driver_status = answer.driverStatus;
        const std::size_t senseLength = std::min<std::size_t>(answer.sense.size(), request.mx_sb_len);
        if (senseLength)
            std::memcpy(request.sbp, answer.sense.data(), senseLength);
        request.sb_len_wr = static_cast<unsigned char>(senseLength);
        if (request.dxfer_direction == SG_DXFER_FROM_DEV && request.dxferp) {
            const std::size_t n = std::min<std::size_t>(answer.data.size(), request.dxfer_len);
            if (n)
                std::memcpy(request.dxferp, answer.data.data(), n);
            request.resid = static_cast<int>(request.dxfer_len - n);
        }
        return 0;
    }

    int driveCommand(int, std::uint8_t* args) override
    {
        requests.push_back({"drivecmd", {args, args + 4}, 0, static_cast<std::uint32_t>(args[3]) * 512u, 0});
        const DriveAnswer answer = onDriveCommand ? onDriveCommand(args) : DriveAnswer{};
        if (answer.error)
            return answer.error;
        const std::size_t room = static_cast<std::size_t>(args[3]) * 512u;
        if (const std::size_t n = std::min(room, answer.data.size()))
            std::memcpy(args + 4, answer.data.data(), n);
        args[0] = answer.status;
        args[1] = 0;
        args[2] = 0;
        return 0;
    }

    int driveTask(int, std::uint8_t* args) override
    {
        requests.push_back({"drivetask", {args, args + 7}, 0, 0, 0});
        return onDriveTask ? onDriveTask(args) : ENOTTY;
    }

    int deviceFacts(int, Devices::Linux::DeviceFacts& out) override
    {
        out = facts;
        return factsError;
    }

    std::size_t count(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const auto& r : requests)
            n += r.kind == kind;
        return n;
    }
};

} // namespace KvTest
