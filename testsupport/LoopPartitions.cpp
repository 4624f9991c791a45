/*
 * Lists a block device's partitions from sysfs and deletes them through the BLKPG ioctl. Deletion
 * works in rounds: each reads the list afresh, asks the kernel to drop every partition on it, and
 * then judges success by a new listing and not by the ioctl results. The last error is kept only
 * for the final message.
 */
#include "testsupport/LoopPartitions.h"

#include "testsupport/Wait.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace KvTest {

namespace {

namespace fs = std::filesystem;

// The partitions of a node with their numbers, from the disk's folder in sysfs.
std::vector<std::pair<int, std::string>> numberedPartitionsOf(const std::string& node)
{
    // Only the part after the last slash names the sysfs folder: "/dev/loop3" gives "loop3".
    // Without a slash, npos + 1 wraps to 0 and the whole name is used.
    const fs::path disk = "/sys/class/block/" + node.substr(node.rfind('/') + 1);
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(disk, error), end; !error && it != end; it.increment(error)) {
        // Only a partition's folder has a readable "partition" file with its number; other entries
        // of the disk's folder fail the read and are passed over.
        std::ifstream number(it->path() / "partition");
        int value = 0;
        if (number >> value)
            found.emplace_back(value, it->path().filename().string());
    }
    // Sorting by number puts loop3p2 before loop3p10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    return found;
}

// Asks the kernel to delete one partition; 0, or the error.
int deletePartition(int disk, int number)
{
    blkpg_partition partition{};
    partition.pno = number;
    blkpg_ioctl_arg request{};
    request.op = BLKPG_DEL_PARTITION;
    request.datalen = sizeof partition;
    request.data = &partition;
    return ::ioctl(disk, BLKPG, &request) == 0 ? 0 : errno;
}

} // namespace

std::vector<std::string> partitionsOf(const std::string& node)
{
    std::vector<std::string> names;
    for (auto& [number, name] : numberedPartitionsOf(node))
        names.push_back(std::move(name));
    return names;
}

std::string deletePartitions(const std::string& node, std::chrono::milliseconds limit)
{
    // With nothing to delete the device is not opened, so a caller who may not open it still
    // succeeds.
    if (numberedPartitionsOf(node).empty())
        return {};
    const int disk = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (disk < 0)
        return "cannot open " + node + " to delete its partitions: " + std::strerror(errno);
    int lastError = 0;
    const bool gone = eventually(
        [&] {
            const auto partitions = numberedPartitionsOf(node);
            // ENXIO means the partition is already gone, so it is not kept as a reason for
            // failure.
            for (const auto& [number, name] : partitions)
                if (const int error = deletePartition(disk, number); error != 0 && error != ENXIO)
                    lastError = error;
            return numberedPartitionsOf(node).empty();
        },
        limit);
    ::close(disk);
    if (gone)
        return {};
    std::string left;
    for (const std::string& name : partitionsOf(node))
        left += (left.empty() ? "" : ", ") + name;
    return left + " still on " + node + " after " + std::to_string(limit.count()) + " ms: " + std::strerror(lastError);
}

} // namespace KvTest
