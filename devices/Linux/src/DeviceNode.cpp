/*
 * Opens block-device nodes by path with plain POSIX calls and reports failure through errno,
 * mapped to a result everywhere but in checkAccess, which answers the raw number. The reader and
 * writer factories take a descriptor from the matching open function, hand it to a new handle
 * object and release that object to the caller, who then owns it.
 */
#include "devices/Linux/src/DeviceNode.h"

#include "core/src/ErrorMap.h"
#include "core/src/HandleBlockReader.h"
#include "core/src/HandleBlockWriter.h"

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Devices::Linux {

int DeviceNode::checkAccess(const std::string& path, bool readOnlyFlag, bool& read, bool& write)
{
    read = write = false;
    if (path.empty())
        return ENOENT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        read = true;
        write = !readOnlyFlag && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        return 0;
    }
    // Saved before stat can overwrite errno. A node that exists but refuses the open, say with
    // EACCES, gives 0 with both flags false; a missing one gives ENOENT.
    const int error = errno;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : error;
}

Utils::Result DeviceNode::openForReading(const std::string& path, int& fd)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? Utils::resOK : Utils::ErrorMap::mapOSError(errno);
}

Utils::Result DeviceNode::openForWriting(const std::string& path, int& fd)
{
    fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    return fd >= 0 ? Utils::resOK : Utils::ErrorMap::mapOSError(errno);
}

Utils::Result DeviceNode::openReader(const std::string& path, std::uint32_t blockSize, std::uint64_t blockCount,
                                     std::uint32_t optimalBlockCount, Utils::BlockReader*& reader)
{
    int fd = -1;
    const Utils::Result result = openForReading(path, fd);
    if (result != Utils::resOK)
        return result;
    std::unique_ptr<Utils::HandleBlockReader> made;
    // Until the object exists nothing else owns the descriptor, so it is closed here before the
    // exception goes on.
    try {
        made = std::make_unique<Utils::HandleBlockReader>(fd, blockSize, blockCount, optimalBlockCount);
    } catch (...) {
        ::close(fd);
        throw;
    }
    reader = made.release();
    return Utils::resOK;
}

Utils::Result DeviceNode::openWriter(const std::string& path, std::uint32_t blockSize, std::uint64_t blockCount,
                                     std::uint32_t optimalBlockCount, Utils::BlockWriter*& writer)
{
    int fd = -1;
    const Utils::Result result = openForWriting(path, fd);
    if (result != Utils::resOK)
        return result;
    std::unique_ptr<Utils::HandleBlockWriter> made;
    // Same hand-over as in openReader; a descriptor left open here would also keep the exclusive
    // claim on the device.
    try {
        made = std::make_unique<Utils::HandleBlockWriter>(fd, blockSize, blockCount, optimalBlockCount);
    } catch (...) {
        ::close(fd);
        throw;
    }
    writer = made.release();
    return Utils::resOK;
}

} // namespace Devices::Linux
