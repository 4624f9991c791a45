// The save run of the application controller: one selected item at a time goes to the save
// thread, its events reach the save event handler on the tick, and a full or refused
// destination becomes a question whose answer retries the same file or ends the run.

#include "app/src/KVAppController.h"

#include "app/src/SaveEventHandler.h"
#include "app/src/SaveThread.h"
#include "app/src/SaveThreadEvent.h"
#include "app/src/SavedFileList.h"
#include "app/src/ScanResult.h"
#include "app/src/ScanResultItem.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/ScanSources.h"

#include <cerrno>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KVAppControllerSave";

std::string joinPath(const std::string& folder, const std::string& name)
{
    std::string path = folder + "/" + name;
    Utils::normalizePath(path);
    return path;
}

} // namespace

const SavedFileList& Controller::getSavedFiles() const
{
    static const SavedFileList none;
    return m_savedFiles ? *m_savedFiles : none;
}

Utils::Result Controller::checkSaveFolder(const std::string& folder)
{
    KV::DeviceReference* device = findSelectedDevice();
    const std::string deviceName = device ? device->getIdentifier() : getSelectedDevice();
    bool onDevice = false;
    if (m_saveFolderGuard) {
        onDevice = m_saveFolderGuard(folder);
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
    if (m_scanThread || m_saveThread)
        return;
    m_saveEndCode = Utils::resOK;
    m_savePaused = false;
    m_nextItemIndex = 0;
    m_filesInFlight = 0;
    m_savedCount = 0;
    m_failedCount = 0;
    m_selectedCount = static_cast<std::int32_t>(getScanResult().countSelectedItems());
    if (!m_savedFiles)
        m_savedFiles = std::make_unique<SavedFileList>();
    m_savedFiles->clear();

    const std::string folder = getSaveFolderPath();
    if (checkSaveFolder(folder) != Utils::resOK) {
        if (m_saveHandler)
            m_saveHandler->saveEnded(Utils::resInvalidConfiguration);
        return;
    }
    // Not examined: each file then reports why it could not be made.
    Utils::createDirectories(folder);

    m_saveThread = m_saveThreadFactory ? m_saveThreadFactory(getPretendSaveErrors())
                                       : std::make_unique<SaveThread>(getPretendSaveErrors());
    if (!m_saveThread || !m_saveThread->start()) {
        KV_LOG(kLogTag, Log::kError) << "Could not start the save thread";
        m_saveThread.reset();
        if (m_saveHandler)
            m_saveHandler->saveEnded(Utils::resInternalError);
        return;
    }
    saveNextFile();
}

void Controller::pauseSave()
{
    if (m_saveThread)
        m_savePaused = true;
}

void Controller::resumeSave()
{
    if (!m_saveThread)
        return;
    m_savePaused = false;
    if (m_filesInFlight == 0)
        saveNextFile();
}

void Controller::cancelSave()
{
    if (m_saveThread)
        m_saveEndCode = Utils::resCancelled;
}

void Controller::queueSaveJob(const std::string& source, const std::string& destination)
{
    m_saveThread->addJob(source, destination);
}

void Controller::saveNextFile()
{
    if (!m_saveThread)
        return;
    if (m_saveEndCode != Utils::resOK) {
        abortSave(m_saveEndCode);
        return;
    }
    if (m_savePaused)
        return;
    ScanResult& result = getScanResult();
    // At most one file in flight: the next is queued when this one is reported.
    while (m_filesInFlight == 0 && m_nextItemIndex < result.getItemCount()) {
        ScanResultItem* item = result.getItem(m_nextItemIndex++);
        if (!item->isSelected())
            continue;
        item->closeScratchFile();
        queueSaveJob(item->getScratchPath(), joinPath(getSaveFolderPath(), item->getDisplayName()));
        ++m_filesInFlight;
    }
    if (m_nextItemIndex >= result.getItemCount() && m_filesInFlight == 0)
        finishSave();
}

void Controller::endSave()
{
    // The destructor joins the thread: its job, if any, has been reported already.
    m_saveThread.reset();
    m_filesInFlight = 0;
}

void Controller::finishSave()
{
    endSave();
    if (m_saveHandler)
        m_saveHandler->saveCompleted();
}

void Controller::abortSave(Utils::Result code)
{
    endSave();
    if (m_saveHandler)
        m_saveHandler->saveEnded(code);
}

void Controller::processSaveEvents()
{
    // A handler may end the run (and so delete the thread).
    while (m_saveThread) {
        SaveThread::EventPtr event = m_saveThread->popEvent();
        if (!event)
            return;
        switch (event->kind) {
        case SaveThreadEvent::sekStarted:
            handleFileSaveStarted(*event);
            break;
        case SaveThreadEvent::sekProgress:
            handleFileSaveProgress(*event);
            break;
        case SaveThreadEvent::sekFailed:
            handleFileSaveFailed(*event, static_cast<const SaveThreadEventFileSaveFailed&>(*event).result);
            break;
        case SaveThreadEvent::sekCompleted:
            handleFileSaveCompleted(*event);
            break;
        }
    }
}

void Controller::handleFileSaveStarted(const SaveThreadEvent& event)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveStarted " << event.destination;
    if (m_saveHandler)
        m_saveHandler->fileSaveStarted(event.source, event.destination);
}

void Controller::handleFileSaveProgress(const SaveThreadEvent& event)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveProgress " << event.destination;
    if (m_saveHandler)
        m_saveHandler->fileSaveProgress(event.source, event.destination, 0, 0);
}

void Controller::handleFileSaveCompleted(const SaveThreadEvent& event)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveCompleted " << event.destination;
    ++m_savedCount;
    --m_filesInFlight;
    std::uint64_t size = 0;
    if (ScanResultItem* item = getScanResult().findItem(event.source)) {
        size = item->getSize();
        item->deleteScratchFile(event.destination);
    }
    m_savedFiles->add(SavedFile{event.destination, size, true});
    if (m_saveHandler)
        m_saveHandler->fileSaveCompleted(event.source, event.destination);
    saveNextFile();
}

std::string Controller::retryDestination(const std::string& oldDestination)
{
    const std::string folder = getSaveFolderPath();
    if (checkSaveFolder(folder) != Utils::resOK)
        return {};
    Utils::createDirectories(folder);
    return joinPath(folder, Utils::getFileName(oldDestination));
}

void Controller::handleFileSaveFailed(const SaveThreadEvent& event, Utils::Result code)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveFailed " << event.destination << " Result "
                                 << static_cast<int>(code);
    if (code == Utils::resOutOfSpace || code == Utils::resAccessDenied) {
        const bool retry = m_saveHandler && (code == Utils::resOutOfSpace ? m_saveHandler->askOutOfSpace()
                                                                          : m_saveHandler->askWriteError());
        if (retry && m_saveThread) {
            const std::string destination = retryDestination(event.destination);
            if (destination.empty()) {
                abortSave(Utils::resInvalidConfiguration);
                return;
            }
            queueSaveJob(event.source, destination);
            return;
        }
        if (m_saveThread)
            abortSave(code);
        return;
    }
    ++m_failedCount;
    --m_filesInFlight;
    std::uint64_t size = 0;
    if (ScanResultItem* item = getScanResult().findItem(event.source))
        size = item->getSize();
    m_savedFiles->add(SavedFile{event.destination, size, false});
    if (m_saveHandler)
        m_saveHandler->fileSaveFailed(event.source, event.destination, code);
    saveNextFile();
}

} // namespace KVApp
