/*
 * Runs a backup through the modal dialog while a GUI-thread timer polls a step, which lets a
 * caller inspect the dialog mid-copy and then release the held read.
 */
#include "pages/tests/MemoryDialog.h"

#include "devices/src/BackupThread.h"
#include "devices/tests/FaultyDevice.h"
#include "pages/tests/ReadGate.h"

#include <wx/timer.h>

namespace PageTest {

MemoryDialog::MemoryDialog(wxWindow* parent, Devices::Device& device) : DialogSave(parent), m_device(device) {}

bool MemoryDialog::copyWhile(const std::string& path, const std::function<void()>& step)
{
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { step(); });
    timer.Start(20);
    const bool copied = startBackup(path);
    timer.Stop();
    return copied;
}

bool MemoryDialog::lookDuringCopy(wxWindow* parent, const std::string& devicePath, const std::string& imagePath,
                                  const std::function<void(MemoryDialog&)>& look)
{
    // Declared before the medium so that it is destroyed after it: the read callback keeps a
    // reference to it.
    ReadGate gate;
    auto medium = std::make_shared<KvTest::FaultyMedium>();
    medium->bytes.assign(4096 * 512, 0x5A);
    medium->onRead = [&gate](std::uint64_t first, std::uint32_t) { gate.hold(first); };
    KvTest::FaultyDevice device(medium, devicePath);
    MemoryDialog dialog(parent, device);
    bool looked = false;
    const bool copied = dialog.copyWhile(imagePath, [&] {
        if (looked || !gate.waiting())
            return;
        // Set before the call, so a tick arriving while look pumps events cannot call it again.
        looked = true;
        look(dialog);
        gate.release();
    });
    // If no tick found the gate waiting, this is the only release.
    gate.release();
    return looked && copied;
}

std::unique_ptr<Devices::BackupThread> MemoryDialog::createThread(const std::string& path)
{
    Devices::BackupThread::Options options;
    options.overwrite = true;
    // The device is held by reference and must outlive the dialog.
    return std::make_unique<Devices::BackupThread>(m_device, path, options);
}

} // namespace PageTest
