// The save run of the application controller: the selected items go to the save thread in
// order, up to SaveThread::kMaxJobsInFlight at a time, which saves them in batches; its
// events reach the save event handler on the tick, and a full or refused destination
// becomes a question whose answer retries the same file (and then the rest) or ends the run.

#include "app/src/KVAppController.h"

#include "app/src/SaveEventHandler.h"
#include "app/src/SaveThread.h"
#include "app/src/SaveThreadEvent.h"
#include "app/src/SavedFileList.h"
#include "app/src/ScanResult.h"
#include "app/src/ScanResultItem.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/ScanSources.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KVAppControllerSave";
// How long one tick may spend on save events, waiting for those of the files in flight
// included: the last files of a run are reported without waiting for the next tick, many
// files reported at once are shown over a few ticks, and the window stays responsive.
constexpr std::chrono::milliseconds kSaveWorkPerTick{20};

std::string joinPath(const std::string& folder, const std::string& name)
{
    std::string path = folder + "/" + name;
    Utils::normalizePath(path);
    return path;
}

// The name an item is saved under: a file whose bytes the engine could not vouch for is
// written as NAME.partial, as kvtool's file-system scan writes it, so that nobody takes it
// for a whole file.
std::string savedNameOf(const ScanResultItem& item)
{
    return item.isUnverified() ? item.getDisplayName() + ".partial" : item.getDisplayName();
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
    m_unverifiedCount = 0;
    m_failedCount = 0;
    m_selectedCount = countUnsavedItems();
    if (!m_savedFiles)
        m_savedFiles = std::make_unique<SavedFileList>();
    // A run that saves the rest of an earlier one adds to that run's list.
    if (m_selectedCount == static_cast<std::int32_t>(getScanResult().countSelectedItems()))
        m_savedFiles->clear();

    const std::string folder = getSaveFolderPath();
    if (checkSaveFolder(folder) != Utils::resOK) {
        if (m_saveHandler)
            m_saveHandler->saveEnded(Utils::resInvalidConfiguration);
        return;
    }
    // Made and held for the run: every file is written relative to it, and a folder moved
    // away (a link put under its name) gets nothing more. A folder that cannot be made is
    // not examined here: each file then reports why it could not be saved. Without a file
    // to save no folder is made.
    auto heldFolder = std::make_shared<Files::HeldFolder>();
    if (m_selectedCount > 0) {
        if (const int error = heldFolder->open(folder, true); error != 0)
            KV_LOG(kLogTag, Log::kError) << "Could not make the save folder " << folder << ": " << error;
        else
            Files::LeftoverFiles::removeStaleParts(*heldFolder);
    }

    m_saveThread = m_saveThreadFactory ? m_saveThreadFactory(getPretendSaveErrors())
                                       : std::make_unique<SaveThread>(getPretendSaveErrors());
    // A full or refused destination is asked about before any file behind it is tried.
    if (m_saveThread) {
        m_saveThread->holdFolder(std::move(heldFolder));
        m_saveThread->setHoldOnQuestions(true);
        m_saveThread->setWakeHandler([this] { requestTick(); });
    }
    if (!m_saveThread || !m_saveThread->start()) {
        KV_LOG(kLogTag, Log::kError) << "Could not start the save thread";
        m_saveThread.reset();
        if (m_saveHandler)
            m_saveHandler->saveEnded(Utils::resInternalError);
        return;
    }
    saveNextFile();
}

std::int32_t Controller::countUnsavedItems()
{
    ScanResult& result = getScanResult();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        const ScanResultItem* item = result.getItem(i);
        count += item->isSelected() && !item->isSaved() ? 1 : 0;
    }
    return count;
}

void Controller::pauseSave()
{
    if (!m_saveThread)
        return;
    // The batch under way ends at its next file and is reported; nothing more starts.
    m_savePaused = true;
    m_saveThread->setHeld(true);
}

void Controller::resumeSave()
{
    if (!m_saveThread)
        return;
    m_savePaused = false;
    m_saveThread->setHeld(false);
    saveNextFile();
}

void Controller::cancelSave()
{
    if (!m_saveThread)
        return;
    m_saveEndCode = Utils::resCancelled;
    withdrawSaveJobs();
}

void Controller::withdrawSaveJobs()
{
    // Jobs not started stay unsaved; the files started finish and are reported.
    m_filesInFlight -= static_cast<std::int32_t>(m_saveThread->withdrawJobs().size());
}

void Controller::requestSaveStop()
{
    if (!m_saveThread)
        return;
    // No further job starts; the thread finishes the batch under way and ends.
    m_saveEndCode = Utils::resCancelled;
    withdrawSaveJobs();
    m_saveThread->stop();
}

bool Controller::isSaveThreadRunning()
{
    return m_saveThread && m_saveThread->isRunning();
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
        // The files in flight are reported first, so that each saved file counts as saved.
        if (m_filesInFlight == 0)
            abortSave(m_saveEndCode);
        return;
    }
    if (m_savePaused)
        return;
    ScanResult& result = getScanResult();
    // The thread saves what is queued in batches; more are queued as files are reported.
    while (m_filesInFlight < static_cast<std::int32_t>(SaveThread::kMaxJobsInFlight) &&
           m_nextItemIndex < result.getItemCount()) {
        ScanResultItem* item = result.getItem(m_nextItemIndex++);
        if (!item->isSelected() || item->isSaved())
            continue;
        item->closeScratchFile();
        queueSaveJob(item->getScratchPath(), joinPath(getSaveFolderPath(), savedNameOf(*item)));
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
    // A question asked from a handler runs a nested event loop whose ticks come here; the
    // events wait for the outer loop.
    if (m_handlingSaveEvents)
        return;
    struct Handling {
        bool& flag;
        explicit Handling(bool& flag) : flag(flag) { flag = true; }
        ~Handling() { flag = false; }
    } handling(m_handlingSaveEvents);
    const auto deadline = std::chrono::steady_clock::now() + kSaveWorkPerTick;
    // A handler may end the run (and so delete the thread).
    while (m_saveThread) {
        SaveThread::EventPtr event = m_saveThread->popEvent();
        if (!event && m_filesInFlight > 0 && !m_savePaused) {
            // The files in flight may be done in a moment: their events are taken in this tick.
            // (A paused run's queued files wait; only the batch under way still reports.)
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0)
                event = m_saveThread->waitEvent(static_cast<std::uint32_t>(left.count()));
        }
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
        // The rest goes in the next tick, which comes at once.
        if (std::chrono::steady_clock::now() >= deadline) {
            requestTick();
            return;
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
    --m_filesInFlight;
    std::uint64_t size = 0;
    bool unverified = false;
    if (ScanResultItem* item = getScanResult().findItem(event.source)) {
        size = item->getSize();
        unverified = item->isUnverified();
        item->deleteScratchFile(event.destination);
    }
    ++(unverified ? m_unverifiedCount : m_savedCount);
    // The burn checks each file against the size the save wrote (the item's size is what
    // the scan reported, which a file cut short by the scan does not reach).
    struct stat st{};
    if (::stat(event.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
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
    auto heldFolder = std::make_shared<Files::HeldFolder>();
    if (heldFolder->open(folder, true) == 0 && m_saveThread) {
        Files::LeftoverFiles::removeStaleParts(*heldFolder);
        m_saveThread->holdFolder(std::move(heldFolder));
    }
    return joinPath(folder, Utils::getFileName(oldDestination));
}

void Controller::handleFileSaveFailed(const SaveThreadEvent& event, Utils::Result code)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveFailed " << event.destination << " Result "
                                 << static_cast<int>(code);
    if (code == Utils::resDirectoryNotFound) {
        // The save folder was moved away or replaced: nothing more is saved anywhere. The
        // thread holds; the files behind this one stay unsaved.
        KV_LOG(kLogTag, Log::kError) << "The save folder " << Utils::getDirectory(event.destination)
                                     << " was moved or replaced during the save; the save ends";
        ++m_failedCount;
        --m_filesInFlight;
        m_savedFiles->add(SavedFile{event.destination, 0, false});
        if (m_saveHandler)
            m_saveHandler->fileSaveFailed(event.source, event.destination, code);
        if (m_saveThread)
            abortSave(code);
        return;
    }
    if (code == Utils::resOutOfSpace || code == Utils::resAccessDenied) {
        // The thread holds after such a failure: the files behind it wait for the answer
        // and then follow the same file, into the folder the retry uses.
        std::vector<SaveThread::Job> waiting = m_saveThread ? m_saveThread->withdrawJobs() : std::vector<SaveThread::Job>{};
        m_filesInFlight -= static_cast<std::int32_t>(waiting.size());
        const bool retry = m_saveHandler && (code == Utils::resOutOfSpace ? m_saveHandler->askOutOfSpace()
                                                                          : m_saveHandler->askWriteError());
        if (retry && m_saveThread) {
            const std::string destination = retryDestination(event.destination);
            if (destination.empty()) {
                abortSave(Utils::resInvalidConfiguration);
                return;
            }
            queueSaveJob(event.source, destination);
            const std::string folder = getSaveFolderPath();
            for (const SaveThread::Job& job : waiting) {
                queueSaveJob(job.source, joinPath(folder, Utils::getFileName(job.destination)));
                ++m_filesInFlight;
            }
            m_saveThread->setHeld(m_savePaused);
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
