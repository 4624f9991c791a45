#include "testsupport/ReadOnlyLoopDevice.h"

#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <unistd.h>

#include <chrono>

namespace KvTest {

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
    const std::string first = m_node + "p1";
    if (!eventually([&] {
            runTool("partx", {"--delete", m_node});
            return ::access(first.c_str(), F_OK) != 0;
        }))
        return "the partitions an earlier user left on " + m_node + " cannot be deleted";
    // The kernel may scan the partitions on its own; partx adds what it has not. udev makes
    // the nodes a moment after the kernel knows them.
    const auto parts = runTool("partx", {"--add", m_node});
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
    const std::string first = m_node + "p1";
    eventually(
        [&] {
            runTool("partx", {"--delete", m_node});
            return ::access(first.c_str(), F_OK) != 0;
        },
        std::chrono::milliseconds(2000));
    runTool("losetup", {"--detach", m_node});
}

} // namespace KvTest
