#pragma once

#include "devices/Linux/src/DevOpTransport.h"
#include "devices/Linux/src/SystemContext.h"

namespace Devices::Linux {

// The running kernel's answers: open(2), ioctl(2) and the sysfs tree of the context.
class HostDevOpTransport : public DevOpTransport {
public:
    explicit HostDevOpTransport(std::string sysRoot) : m_sysRoot(std::move(sysRoot)) {}

    int openDevice(const std::string& path, bool exclusive, int& fd) override;
    void closeDevice(int fd) override;
    bool mayWrite(const std::string& path) override;
    int sgIo(int fd, sg_io_hdr_t& request) override;
    int driveCommand(int fd, std::uint8_t* args) override;
    int driveTask(int fd, std::uint8_t* args) override;
    int deviceFacts(int fd, DeviceFacts& facts) override;

private:
    std::string m_sysRoot;
};

} // namespace Devices::Linux
