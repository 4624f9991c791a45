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

    // The dialog as a copy shows it, to look at: copies 2 MiB in memory (the device's file
    // at devicePath) into imagePath and calls `look` once, while the copy is held in its
    // second read, then lets the copy end. A dialog shown again after its copy would race
    // the window manager, which on a loaded machine may not yet have framed the window the
    // copy's end hid. Whether `look` was called and the copy then ended whole.
    static bool lookDuringCopy(wxWindow* parent, const std::string& devicePath, const std::string& imagePath,
                               const std::function<void(MemoryDialog&)>& look);

protected:
    std::unique_ptr<Devices::BackupThread> createThread(const std::string& path) override;

private:
    Devices::Device& m_device;
};

} // namespace PageTest
