#pragma once

// A file system made in an image file, on a loop device, mounted; unmounted and detached
// when the object goes. Needs root (skipped with the reason otherwise). Shared by the tests
// of every subsystem that must keep off a mounted device.

#include "testsupport/FileBytes.h"
#include "testsupport/LoopPartitions.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace KvTest {

class MountedLoop {
public:
    MountedLoop() = default;
    MountedLoop(const MountedLoop&) = delete;
    MountedLoop& operator=(const MountedLoop&) = delete;

    // Makes a file system of the given kind ("ext2", "ext4") and size in the image and
    // mounts it, with the mount options given ("noatime"), if any. Empty when mounted,
    // else why not (a partition an earlier image left on the loop device that cannot be
    // deleted also fails the test).
    std::string mount(const std::string& image, const std::string& mountPoint, const std::string& kind = "ext4",
                      std::uintmax_t bytes = 16 << 20, const std::string& options = {})
    {
        const std::string mkfs = "mkfs." + kind;
        for (const std::string& tool : {std::string("losetup"), mkfs, std::string("mount"), std::string("umount")})
            if (findTool(tool).empty())
                return tool + " is not installed";
        if (::getuid() != 0)
            return "loop devices need root";
        if (!std::ofstream(image, std::ios::binary | std::ios::trunc))
            return "cannot make " + image;
        std::filesystem::resize_file(image, bytes);
        if (runTool(mkfs, {"-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", image}).exitCode != 0)
            return mkfs + " failed";
        const ToolResult setup = runTool("losetup", {"--find", "--show", image});
        if (setup.exitCode != 0)
            return "losetup is not allowed here: " + setup.err;
        m_node = setup.out.substr(0, setup.out.find('\n'));
        // Partitions an earlier image left on this loop device would make the program take it
        // for a partitioned disk, and the mounted file system for none of its volumes.
        if (const std::string left = deletePartitions(m_node); !left.empty()) {
            ADD_FAILURE() << "partitions an earlier image left: " << left;
            return "partitions an earlier image left: " + left;
        }
        std::filesystem::create_directories(mountPoint);
        std::vector<std::string> arguments = {m_node, mountPoint};
        if (!options.empty())
            arguments = {"-o", options, m_node, mountPoint};
        const ToolResult mounted = runTool("mount", arguments);
        if (mounted.exitCode != 0)
            return "cannot mount an " + kind + " loop device here: " + mounted.err;
        m_mountPoint = mountPoint;
        return {};
    }
    ~MountedLoop()
    {
        if (!m_mountPoint.empty())
            runTool("umount", {m_mountPoint});
        if (!m_node.empty())
            runTool("losetup", {"--detach", m_node});
    }
    const std::string& node() const { return m_node; }
    const std::string& mountPoint() const { return m_mountPoint; }

private:
    std::string m_node;
    std::string m_mountPoint;
};

} // namespace KvTest
