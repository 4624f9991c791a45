#include "testsupport/ReadOnlyLoopDevice.h"

#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace KvTest {

namespace {

// Deletes the partitions of a loop node, trying again while one is still held; whether
// they are gone within the limit.
bool deletePartitions(const std::string& node, std::chrono::milliseconds limit)
{
    const std::string first = node + "p1";
    return eventually(
        [&] {
            runTool("partx", {"--delete", node});
            return ::access(first.c_str(), F_OK) != 0;
        },
        limit);
}

// Whether the kernel scans the partitions of the loop node itself: they are then the
// image's own, read at attach.
bool kernelScansPartitions(const std::string& node)
{
    std::ifstream flag("/sys/block/" + node.substr(node.rfind('/') + 1) + "/loop/partscan");
    int value = 0;
    return (flag >> value) && value == 1;
}

} // namespace

std::string ReadOnlyLoopDevice::attach(const std::string& image)
{
    if (findTool("losetup").empty() || findTool("partx").empty())
        return "losetup or partx is not installed";
    const auto setup = runTool("losetup", {"--find", "--show", "--read-only", image});
    if (setup.exitCode != 0)
        return "losetup --read-only is not allowed here: " + setup.err;
    m_node = setup.out.substr(0, setup.out.find('\n'));
    // Partitions added with partx outlive the loop device: when an earlier user of this node
    // could not delete its own (a mount still held one), they stand here with that image's
    // geometry, and partx --add keeps them. They go first; one still held is waited for.
    if (!kernelScansPartitions(m_node) && !deletePartitions(m_node, kHangLimit))
        return "the partitions an earlier user left on " + m_node + " cannot be deleted";
    // The kernel may scan the partitions on its own; partx adds what it has not. udev makes
    // the nodes a moment after the kernel knows them.
    const auto parts = runTool("partx", {"--add", m_node});
    const std::string first = m_node + "p1";
    if (!eventually([&] { return ::access(first.c_str(), F_OK) == 0; }))
        return "partx could not add the partitions of " + m_node + ": " + parts.err;
    return {};
}

ReadOnlyLoopDevice::~ReadOnlyLoopDevice()
{
    if (m_node.empty())
        return;
    // A partition still held a moment longer (a device listing probing it, a mount going
    // away lazily) refuses to go; the detach would leave it standing for the next user.
    deletePartitions(m_node, std::chrono::milliseconds(2000));
    runTool("losetup", {"--detach", m_node});
}

} // namespace KvTest
