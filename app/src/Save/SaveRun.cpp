// The save run: the selected items go to the save thread in order, up to
// SaveThread::kMaxJobsInFlight at a time, which saves them in batches into the folder the
// run made and holds; its events reach the save event handler on the tick, and a full or
// refused destination becomes a question whose answer retries the same file (and then the
// rest) or ends the run.

#include "app/src/Save/SaveRun.h"

#include "app/src/Save/SaveEventHandler.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveThreadEvent.h"
#include "app/src/Save/SavedFileList.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartRecord.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/SaveRun";
// How long one tick may spend on save events, waiting for those of the files in flight
// included: the last files of a run are reported without waiting for the next tick, many
// files reported at once are shown over a few ticks, and the window stays responsive.
constexpr std::chrono::milliseconds kSaveWorkPerTick{20};

} // namespace

SaveRun::SaveRun(SaveRunContext& context) : m_context(context) {}

SaveRun::~SaveRun() = default;

const SavedFileList& SaveRun::getSavedFiles() const
{
    static const SavedFileList none;
    return m_savedFiles ? *m_savedFiles : none;
}

std::unique_ptr<SaveThread> SaveRun::takeThread()
{
    return std::move(m_thread);
}

void SaveRun::start()
{
    if (m_thread)
        return;
    m_endCode = Utils::resOK;
    m_paused = false;
    m_nextItemIndex = 0;
    m_filesInFlight = 0;
    m_savedCount = 0;
    m_unverifiedCount = 0;
    m_damagedCount = 0;
    m_failedCount = 0;
    m_folderPath.clear();
    m_selectedCount = countUnsavedItems();
    if (!m_savedFiles)
        m_savedFiles = std::make_unique<SavedFileList>();
    // A run that saves the rest of an earlier one adds to that run's list, and its files
    // stay where the user opens them until this run saves one.
    if (m_selectedCount == static_cast<std::int32_t>(m_context.getScanResult().countSelectedItems())) {
        m_savedFiles->clear();
        m_savedFolderPath.clear();
    }

    const std::string folder = m_context.getSaveFolderPath();
    if (m_context.checkSaveFolder(folder) != Utils::resOK) {
        if (m_handler)
            m_handler->saveEnded(Utils::resInvalidConfiguration);
        return;
    }
    // Made and held for the run: every file is written relative to it, and a folder moved
    // away (a link put under its name) gets nothing more. A folder that cannot be made is
    // not examined here: each file then reports why it could not be saved. Without a file
    // to save no folder is made.
    if (m_selectedCount > 0) {
        if (const int error = holdOwnFolder(); error != 0) {
            KV_LOG(kLogTag, Log::kError) << "Could not make the save folder " << m_context.getSaveFolderPath()
                                         << ": " << error;
        } else {
            m_folderPath = m_folder->getPath();
            Files::LeftoverFiles::removeStaleParts(*m_folder);
            recordParts();
        }
    } else {
        m_folder = std::make_shared<Files::HeldFolder>();
    }

    m_thread = m_threadFactory ? m_threadFactory(m_context.getPretendSaveErrors())
                                       : std::make_unique<SaveThread>(m_context.getPretendSaveErrors());
    // A full or refused destination is asked about before any file behind it is tried.
    if (m_thread) {
        m_thread->holdFolder(m_folder);
        m_thread->setHoldOnQuestions(true);
        m_thread->setWakeHandler([this] { m_context.requestSaveTick(); });
    }
    if (!m_thread || !m_thread->start()) {
        KV_LOG(kLogTag, Log::kError) << "Could not start the save thread";
        m_thread.reset();
        if (m_handler)
            m_handler->saveEnded(Utils::resInternalError);
        return;
    }
    saveNextFile();
}

int SaveRun::holdOwnFolder()
{
    const std::string path = m_context.getSaveFolderPath();
    // A folder this run made and holds still where it was: a run that saves the rest of an
    // earlier one (or a retry) goes on in it.
    if (m_folder && m_folder->isOpen() && m_folder->getPath() == path && m_folder->isStillAtPath())
        return 0;
    auto folder = std::make_shared<Files::HeldFolder>();
    m_folder = folder;
    // Without a folder name of a scan the files go into the save directory itself.
    if (m_context.getSaveFolderName().empty())
        return folder->open(path, true);
    // A new folder of its own, never one another run made, even one that chose the same
    // name in the same minute: the mkdir that makes it fails when the name is taken, and
    // the next name of the series is tried. The save directory may be reached through a
    // link (a user's folder elsewhere); the folder made in it never is.
    const std::string directoryPath = Utils::getDirectory(path);
    if (!Utils::isDirectory(directoryPath))
        Utils::createDirectories(directoryPath);
    const Utils::UniqueFd directory(::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return errno;
    for (;;) {
        // The series of names is the run's own (the one the scan's start chose from).
        const std::string name = m_context.getSaveFolderName();
        std::string given;
        Utils::UniqueFd made = Utils::makeNumberedFolder(directory.get(), name, 1, given);
        if (made.valid())
            return folder->adopt(std::move(made), m_context.getSaveFolderPath());
        const int error = errno;
        if (error != EEXIST || !m_context.takeNextSaveFolderName())
            return error;
        KV_LOG(kLogTag, Log::kInfo) << "The save folder " << name << " was made by another run; trying "
                                    << m_context.getSaveFolderName();
    }
}

std::int32_t SaveRun::countUnsavedItems()
{
    ScanResult& result = m_context.getScanResult();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        const ScanResultItem* item = result.getItem(i);
        count += item->isSelected() && !item->isSaved() ? 1 : 0;
    }
    return count;
}

std::int32_t SaveRun::countUnsavedItemsNow()
{
    const std::int32_t unsaved = countUnsavedItems();
    if (!m_thread)
        return unsaved;
    const std::int64_t handled = std::int64_t{m_savedCount} + m_unverifiedCount;
    const std::int64_t ahead = std::int64_t{m_thread->getCompletedCount()} - handled;
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, unsaved - std::max<std::int64_t>(0, ahead)));
}

void SaveRun::pause()
{
    if (!m_thread)
        return;
    // The batch under way ends at its next file and is reported; nothing more starts.
    m_paused = true;
    m_thread->setHeld(true);
}

void SaveRun::resume()
{
    if (!m_thread)
        return;
    m_paused = false;
    m_thread->setHeld(false);
    saveNextFile();
}

void SaveRun::cancel()
{
    if (!m_thread)
        return;
    m_endCode = Utils::resCancelled;
    withdrawJobs();
}

void SaveRun::withdrawJobs()
{
    // Jobs not started stay unsaved; the files started finish and are reported.
    for (const SaveThread::Job& job : m_thread->withdrawJobs()) {
        m_namesInFlight.erase(job.source);
        --m_filesInFlight;
    }
}

void SaveRun::requestStop()
{
    if (!m_thread)
        return;
    // No further job starts; the thread gives up a copy under way, makes what it readied
    // durable, reports the batch and ends.
    m_endCode = Utils::resCancelled;
    withdrawJobs();
    m_thread->stop();
}

bool SaveRun::isThreadRunning() const
{
    return m_thread && m_thread->isRunning();
}

void SaveRun::queueJob(const std::string& source, const std::string& name)
{
    m_namesInFlight[source] = name;
    m_thread->addJob(source, saveFolderPath(), name);
}

std::string SaveRun::saveFolderPath() const
{
    // The folder the run holds, as the thread holds it; else the one it could not make,
    // which each file then tells why it was not saved into.
    if (m_folder && m_folder->isOpen())
        return m_folder->getPath();
    std::string path = m_context.getSaveFolderPath();
    Utils::normalizePath(path);
    return path;
}

void SaveRun::saveNextFile()
{
    if (!m_thread)
        return;
    if (m_endCode != Utils::resOK) {
        // The files in flight are reported first, so that each saved file counts as saved.
        if (m_filesInFlight > 0)
            return;
        // A stop that came while the last files were in flight cut nothing short: every
        // chosen file was handled, and the run ends as a whole one.
        if (m_endCode == Utils::resCancelled && m_savedCount + m_unverifiedCount + m_failedCount >= m_selectedCount)
            finish();
        else
            abort(m_endCode);
        return;
    }
    if (m_paused)
        return;
    ScanResult& result = m_context.getScanResult();
    // The thread saves what is queued in batches; more are queued as files are reported.
    while (m_filesInFlight < static_cast<std::int32_t>(SaveThread::kMaxJobsInFlight) &&
           m_nextItemIndex < result.getItemCount()) {
        ScanResultItem* item = result.getItem(m_nextItemIndex++);
        if (!item->isSelected() || item->isSaved())
            continue;
        item->closeScratchFile();
        queueJob(item->getScratchPath(), item->getSavedName());
        ++m_filesInFlight;
    }
    if (m_nextItemIndex >= result.getItemCount() && m_filesInFlight == 0)
        finish();
}

void SaveRun::end()
{
    // The destructor joins the thread: its job, if any, has been reported already.
    m_thread.reset();
    m_filesInFlight = 0;
    // Every part of the run has taken its name or gone: its record goes with it.
    if (m_partRecord)
        m_partRecord->close();
}

void SaveRun::recordParts()
{
    // Part files left by a stop are removed by a later run only where this record proves
    // them the run's own.
    m_partRecord = std::make_shared<Files::PartRecord>();
    if (const int error = m_partRecord->open(*m_folder); error != 0)
        KV_LOG(kLogTag, Log::kWarning) << "Cannot keep a record of the part files in " << m_folderPath << ": "
                                       << error;
    m_folder->recordPartsIn(m_partRecord, "");
}

void SaveRun::finish()
{
    end();
    if (m_handler)
        m_handler->saveCompleted();
}

void SaveRun::abort(Utils::Result code)
{
    end();
    if (m_handler)
        m_handler->saveEnded(code);
}

bool SaveRun::processEvents()
{
    // A question asked from a handler runs a nested event loop whose ticks come here; the
    // events wait for the outer loop.
    if (m_handlingEvents)
        return true;
    struct Handling {
        bool& flag;
        explicit Handling(bool& flag) : flag(flag) { flag = true; }
        ~Handling() { flag = false; }
    } handling(m_handlingEvents);
    const auto deadline = std::chrono::steady_clock::now() + kSaveWorkPerTick;
    // Whatever way the pass ends, the handler shows the state it left once.
    struct Told {
        SaveEventHandler*& handler;
        bool any = false;
        ~Told()
        {
            if (any && handler)
                handler->eventsHandled();
        }
    } told{m_handler};
    // A handler may end the run (and so delete the thread).
    while (m_thread) {
        SaveThread::EventPtr event = m_thread->popEvent();
        if (!event && m_filesInFlight > 0 && !m_paused) {
            // The files in flight may be done in a moment: their events are taken in this tick.
            // (A paused run's queued files wait; only the batch under way still reports.)
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0)
                event = m_thread->waitEvent(static_cast<std::uint32_t>(left.count()));
        }
        if (!event)
            return true;
        told.any = true;
        switch (event->kind) {
        case SaveThreadEvent::sekStarted:
            handleStarted(*event);
            break;
        case SaveThreadEvent::sekProgress:
            handleProgress(*event);
            break;
        case SaveThreadEvent::sekFailed:
            handleFailed(*event, static_cast<const SaveThreadEventFileSaveFailed&>(*event).result);
            break;
        case SaveThreadEvent::sekCompleted:
            handleCompleted(*event);
            break;
        }
        // The rest goes in the next tick, which comes at once.
        if (std::chrono::steady_clock::now() >= deadline) {
            m_context.requestSaveTick();
            return false;
        }
    }
    return true;
}

void SaveRun::handleStarted(const SaveThreadEvent& event)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveStarted " << event.destination;
    if (m_handler)
        m_handler->fileSaveStarted(event.source, event.destination);
}

void SaveRun::handleProgress(const SaveThreadEvent& event)
{
    // Written whole: the file's bytes are all on disk, its name still to come. (Not logged:
    // its start and its end are.)
    const std::uint64_t bytes = static_cast<const SaveThreadEventFileSaveProgress&>(event).bytes;
    if (m_handler)
        m_handler->fileSaveProgress(event.source, event.destination, bytes, bytes);
}

void SaveRun::handleCompleted(const SaveThreadEvent& event)
{
    KV_LOG(kLogTag, Log::kDebug) << "handleFileSaveCompleted " << event.destination;
    --m_filesInFlight;
    m_namesInFlight.erase(event.source);
    std::uint64_t size = 0;
    bool unverified = false;
    if (ScanResultItem* item = m_context.getScanResult().findItem(event.source)) {
        size = item->getSize();
        unverified = item->isInDoubt();
        m_damagedCount += item->getVerdict().isContradicted() ? 1 : 0;
        item->deleteScratchFile(event.destination);
    }
    ++(unverified ? m_unverifiedCount : m_savedCount);
    // The burn checks each file against the size the save wrote (the item's size is what
    // the scan reported, which a file cut short by the scan does not reach).
    struct stat st{};
    if (::stat(event.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
    m_savedFiles->add(SavedFile{event.destination, size, true});
    m_savedFolderPath = Utils::getDirectory(event.destination);
    if (m_handler)
        m_handler->fileSaveCompleted(event.source, event.destination);
    saveNextFile();
}

bool SaveRun::holdRetryFolder()
{
    if (m_context.checkSaveFolder(m_context.getSaveFolderPath()) != Utils::resOK)
        return false;
    // The run's folder when the save directory is the same; in another one, a new folder
    // of its own, made as at the start.
    const std::shared_ptr<Files::HeldFolder> before = m_folder;
    if (holdOwnFolder() == 0) {
        m_folderPath = m_folder->getPath();
        if (m_folder != before && m_thread) {
            Files::LeftoverFiles::removeStaleParts(*m_folder);
            recordParts();
            m_thread->holdFolder(m_folder);
        }
    }
    return true;
}

void SaveRun::handleFailed(const SaveThreadEvent& event, Utils::Result code)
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
        m_namesInFlight.erase(event.source);
        m_savedFiles->add(SavedFile{event.destination, 0, false});
        if (m_handler)
            m_handler->fileSaveFailed(event.source, event.destination, code);
        if (m_thread)
            abort(code);
        return;
    }
    if (code == Utils::resCancelled) {
        // Given up at a stop request: not saved, and no failure of the file; it stays
        // unsaved, with its scratch file, as the files that were not started.
        --m_filesInFlight;
        m_namesInFlight.erase(event.source);
        saveNextFile();
        return;
    }
    if (code == Utils::resOutOfSpace || code == Utils::resAccessDenied) {
        // The thread holds after such a failure: the files behind it wait for the answer
        // and then follow the same file, into the folder the retry uses.
        std::vector<SaveThread::Job> waiting = m_thread ? m_thread->withdrawJobs() : std::vector<SaveThread::Job>{};
        m_filesInFlight -= static_cast<std::int32_t>(waiting.size());
        const bool retry = m_handler && (code == Utils::resOutOfSpace ? m_handler->askOutOfSpace()
                                                                          : m_handler->askWriteError());
        if (retry && m_thread) {
            if (!holdRetryFolder()) {
                abort(Utils::resInvalidConfiguration);
                return;
            }
            queueJob(event.source, m_namesInFlight[event.source]);
            for (const SaveThread::Job& job : waiting) {
                queueJob(job.source, job.name);
                ++m_filesInFlight;
            }
            m_thread->setHeld(m_paused);
            return;
        }
        if (m_thread)
            abort(code);
        return;
    }
    ++m_failedCount;
    --m_filesInFlight;
    m_namesInFlight.erase(event.source);
    std::uint64_t size = 0;
    if (ScanResultItem* item = m_context.getScanResult().findItem(event.source))
        size = item->getSize();
    m_savedFiles->add(SavedFile{event.destination, size, false});
    if (m_handler)
        m_handler->fileSaveFailed(event.source, event.destination, code);
    saveNextFile();
}

} // namespace KVApp
