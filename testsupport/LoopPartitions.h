#pragma once

// The partitions the kernel shows on a loop device. Partitions added with partx stay on a
// loop device when its image is detached (the kernel drops only those it scanned itself, and
// not even those while one is open), so the next image attached to that loop number seems to
// have them: a whole-disk file system then looks like a partitioned disk. The helpers that
// attach loop devices delete them before they use a loop device and before they detach one.

#include <chrono>
#include <string>
#include <vector>

namespace KvTest {

// How long a partition held open (a device listing probing it, a mount going away lazily)
// is waited for before it is given up on.
inline constexpr std::chrono::seconds kPartitionReleaseLimit{5};

// The kernel's names of the partitions of a block device node, e.g. {"loop3p1", "loop3p2"},
// in the order of their numbers.
std::vector<std::string> partitionsOf(const std::string& node);

// Deletes every partition of a loop device, trying again while one is held open. Empty text
// when none is left within the limit, else which are left and why.
std::string deletePartitions(const std::string& node, std::chrono::milliseconds limit = kPartitionReleaseLimit);

} // namespace KvTest
