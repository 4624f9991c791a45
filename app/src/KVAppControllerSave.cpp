// The save side of the application controller: the check of the save folder against the
// scanned device, and the save run's methods, which the save run carries out.

#include "app/src/KVAppController.h"

#include "app/src/Devices/ScannedDeviceGuard.h"
#include "core/src/LogEntry.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/ScanSources.h"

#include <cerrno>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KVAppControllerSave";

} // namespace

Utils::Result Controller::checkSaveFolder(const std::string& folder)
{
    KV::DeviceReference* device = findSelectedDevice();
    const std::string deviceName = device ? device->getIdentifier() : getSelectedDevice();
    bool onDevice = false;
    if (m_saveFolderGuard) {
        onDevice = m_saveFolderGuard(folder);
    } else if (m_scannedDevice) {
        if (!m_scannedDevice->wasExamined()) {
            // What cannot be told apart from the device is not written to.
            KV_LOG(kLogTag, Log::kError) << "Cannot examine the scanned device " << deviceName;
            return Utils::resInvalidConfiguration;
        }
        onDevice = m_scannedDevice->isOnScannedDevice(folder);
    } else if (device) {
        Devices::Linux::ScanSourceGuard guard;
        if (!KV::guardScanSource(guard, *device)) {
            // What cannot be told apart from the device is not written to.
            KV_LOG(kLogTag, Log::kError) << "Cannot examine the scanned device " << deviceName << ": "
                                         << std::strerror(errno);
            return Utils::resInvalidConfiguration;
        }
        onDevice = guard.isOnSource(folder);
    }
    if (onDevice) {
        KV_LOG(kLogTag, Log::kError) << "The save folder " << folder << " lies on the scanned device " << deviceName;
        return Utils::resInvalidConfiguration;
    }
    return Utils::resOK;
}

void Controller::startSave()
{
    // Scan and save never overlap.
    if (m_scanThread)
        return;
    m_saveRun.start();
}

void Controller::deliverReportedSaveEvents()
{
    // Each pass takes up to a tick's share; a run that holds reports no more than the
    // files it has started, so the passes end.
    while (m_saveRun.getThread() && !m_saveRun.processEvents()) {
    }
}

void Controller::requestSaveStop()
{
    m_saveRun.requestStop();
    m_keptSave.requestStop();
}

bool Controller::isSaveThreadRunning()
{
    return m_saveRun.isThreadRunning() || m_keptSave.isThreadRunning();
}

void Controller::requestSaveTick()
{
    requestTick();
}

} // namespace KVApp
