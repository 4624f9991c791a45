/*
 * Carries device requests to the kernel and reports each outcome as 0 or an errno value, except
 * for mayWrite, which answers yes or no. A caller opens a descriptor with openDevice, passes it to
 * the ioctl wrappers and deviceFacts, and gives it back to closeDevice. deviceFacts goes from the
 * descriptor's device number to a sysfs folder and reads the details there.
 */
#include "devices/Linux/src/HostDevOpTransport.h"

#include "devices/Linux/src/SysfsBlockDevice.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Devices::Linux {

int HostDevOpTransport::openDevice(const std::string& path, bool exclusive, int& fd)
{
    // O_NONBLOCK keeps the open from waiting for a medium. O_EXCL without O_CREAT makes Linux
    // refuse a block device that is in use, for example mounted, with EBUSY.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
    return fd >= 0 ? 0 : errno;
}

void HostDevOpTransport::closeDevice(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool HostDevOpTransport::mayWrite(const std::string& path)
{
    // AT_EACCESS checks against the effective user, the one a later open would be judged by.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int readOnly = 0;
    // A node that doesn't know BLKROGET fails the ioctl and counts as not flagged, so the
    // permission check alone decides.
    const bool flagged = ::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0;
    ::close(fd);
    return !flagged;
}

int HostDevOpTransport::sgIo(int fd, sg_io_hdr_t& request)
{
    // 0 means only that the kernel carried the request; the device's own status and sense are in
    // the request header.
    return ::ioctl(fd, SG_IO, &request) == 0 ? 0 : errno;
}

int HostDevOpTransport::driveCommand(int fd, std::uint8_t* args)
{
    // The kernel writes the reply over args, so for a data-in command the buffer must have room
    // for the sectors behind its four leading bytes.
    return ::ioctl(fd, HDIO_DRIVE_CMD, args) == 0 ? 0 : errno;
}

int HostDevOpTransport::driveTask(int fd, std::uint8_t* args)
{
    return ::ioctl(fd, HDIO_DRIVE_TASK, args) == 0 ? 0 : errno;
}

namespace {

std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

int HostDevOpTransport::deviceFacts(int fd, DeviceFacts& facts)
{
    facts = {};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    const bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISCHR(st.st_mode))
        return 0; // an ordinary file: no sysfs entry
    // The device number finds the sysfs folder whatever the node is called: block device 8:1
    // becomes "/dev/block/8:1" below the sysfs root, a link whose target folder bears the kernel
    // name.
    const std::string link = m_sysRoot + (block ? "/dev/block/" : "/dev/char/") + std::to_string(major(st.st_rdev)) +
                             ":" + std::to_string(minor(st.st_rdev));
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(link, ec);
    // A device without a sysfs entry is no error: the result is 0 with the facts left empty.
    if (ec)
        return 0;
    facts.kernelName = resolved.filename().string();
    const std::string type = readSmallFile(resolved.string() + "/device/type");
    facts.optical = type == "5" || (block && facts.kernelName.rfind("sr", 0) == 0);
    if (!block)
        return 0;
    facts.partition = std::filesystem::exists(resolved / "partition", ec);
    SystemContext context;
    context.sysRoot = m_sysRoot;
    const SysfsBlockDevice device(context, facts.kernelName);
    facts.vendor = device.getVendor();
    facts.model = device.getModel();
    facts.revision = device.getRevision();
    facts.serial = device.getSerial();
    return 0;
}

} // namespace Devices::Linux
