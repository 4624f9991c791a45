#pragma once

#include "core/src/BlockReader.h"
#include "core/src/BlockWriter.h"
#include "core/src/Result.h"

#include <cstdint>

#include <string>

namespace Devices::Linux {

// Opens block-device nodes. Access is judged from a read-only open and the read-only flag
// rather than by trying a read-write open: closing a device that was open for writing makes
// the kernel and udev probe it again, which the drive being recovered must not suffer.
class DeviceNode {
public:
    // read: a read-only open succeeds. write: readable, not flagged read-only and the
    // caller may write the node. Answers 0 when the node exists (open or not), else errno.
    static int checkAccess(const std::string& path, bool readOnlyFlag, bool& read, bool& write);

    // A descriptor opened read-only (close-on-exec); the mapped errno on failure.
    static Utils::Result openForReading(const std::string& path, int& fd);

    // A descriptor opened for reading and writing with O_EXCL, which the kernel refuses
    // (EBUSY, resSharingViolation) while the device or one of its partitions is mounted or
    // otherwise claimed.
    static Utils::Result openForWriting(const std::string& path, int& fd);

    // A block reader (writer) owning a descriptor opened as above; on failure nothing is
    // stored and the reason is answered.
    static Utils::Result openReader(const std::string& path, std::uint32_t blockSize, std::uint64_t blockCount,
                                    std::uint32_t optimalBlockCount, Utils::BlockReader*& reader);
    static Utils::Result openWriter(const std::string& path, std::uint32_t blockSize, std::uint64_t blockCount,
                                    std::uint32_t optimalBlockCount, Utils::BlockWriter*& writer);
};

} // namespace Devices::Linux
