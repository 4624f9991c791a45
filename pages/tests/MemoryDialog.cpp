#include "pages/tests/MemoryDialog.h"

#include "devices/src/BackupThread.h"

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

std::unique_ptr<Devices::BackupThread> MemoryDialog::createThread(const std::string& path)
{
    Devices::BackupThread::Options options;
    options.overwrite = true;
    return std::make_unique<Devices::BackupThread>(m_device, path, options);
}

} // namespace PageTest
