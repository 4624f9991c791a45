#pragma once

// The device image dialog copying a device of the test (a device in memory) instead of the
// controller's selected device; its texts still name the selected device.

#include "gui/src/DialogSave.h"

#include <functional>
#include <memory>
#include <string>

namespace Devices {
class BackupThread;
class Device;
} // namespace Devices

namespace PageTest {

class MemoryDialog : public DialogSave {
public:
    MemoryDialog(wxWindow* parent, Devices::Device& device);

    // Runs the copy into path as the dialog does (shown modally until the copy ends) while
    // `step` is called every 20 ms on the GUI thread; whether the copy succeeded.
    bool copyWhile(const std::string& path, const std::function<void()>& step);

protected:
    std::unique_ptr<Devices::BackupThread> createThread(const std::string& path) override;

private:
    Devices::Device& m_device;
};

} // namespace PageTest
