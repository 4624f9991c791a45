#include "testsupport/ReadOnlyLoopDevice.h"

#include "testsupport/LoopPartitions.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace KvTest {

std::string ReadOnlyLoopDevice::attach(const std::string& image)
{
    if (findTool("losetup").empty() || findTool("partx").empty())
        return "losetup or partx is not installed";
    const auto setup = runTool("losetup", {"--find", "--show", "--read-only", image});
    if (setup.exitCode != 0)
        return "losetup --read-only is not allowed here: " + setup.err;
    m_node = setup.out.substr(0, setup.out.find('\n'));
    // Partitions an earlier image left on this loop device would stand beside this image's:
    // partx --add keeps them, and where the kernel scans partitions itself it cannot drop one
    // held open. All go first, this image's own too where the kernel scanned them: partx adds
    // those again.
    if (const std::string left = deletePartitions(m_node); !left.empty()) {
        ADD_FAILURE() << "partitions an earlier image left: " << left;
        return "partitions an earlier image left: " + left;
    }
    // udev makes the nodes a moment after the kernel knows the partitions.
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
    // The detach leaves every partition still there standing for the next image attached to
    // this loop device. One held a moment longer (a device listing probing it, a mount going
    // away lazily) is waited for; the next user deletes what stays even so.
    if (const std::string left = deletePartitions(m_node); !left.empty())
        std::fprintf(stderr, "Detaching %s with partitions left: %s\n", m_node.c_str(), left.c_str());
    runTool("losetup", {"--detach", m_node});
}

} // namespace KvTest
