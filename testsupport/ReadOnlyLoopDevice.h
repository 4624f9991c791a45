#pragma once

#include <string>

namespace KvTest {

// A read-only loop device over an image file, with the partitions of its table and no other
// (none an earlier image left there), detached with its partitions deleted when the object
// goes. Tests that attach one hold the lock_block_devices label, so that no other
// test lists the machine's devices while one comes or goes.
class ReadOnlyLoopDevice {
public:
    ReadOnlyLoopDevice() = default;
    ~ReadOnlyLoopDevice();
    ReadOnlyLoopDevice(const ReadOnlyLoopDevice&) = delete;
    ReadOnlyLoopDevice& operator=(const ReadOnlyLoopDevice&) = delete;

    // Attaches the image and waits for the node of its first partition. Empty text when
    // attached, else why not (a missing tool, or no right to set up loop devices here; a
    // partition an earlier image left that cannot be deleted also fails the test).
    std::string attach(const std::string& image);
    // The disk's node, e.g. /dev/loop3; empty until attached.
    const std::string& node() const { return m_node; }

private:
    std::string m_node;
};

} // namespace KvTest
