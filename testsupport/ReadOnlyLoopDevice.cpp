#include "testsupport/ReadOnlyLoopDevice.h"

#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <unistd.h>

namespace KvTest {

std::string ReadOnlyLoopDevice::attach(const std::string& image)
{
    if (findTool("losetup").empty() || findTool("partx").empty())
        return "losetup or partx is not installed";
    const auto setup = runTool("losetup", {"--find", "--show", "--read-only", image});
    if (setup.exitCode != 0)
        return "losetup --read-only is not allowed here: " + setup.err;
    m_node = setup.out.substr(0, setup.out.find('\n'));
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
    runTool("partx", {"--delete", m_node});
    runTool("losetup", {"--detach", m_node});
}

} // namespace KvTest
