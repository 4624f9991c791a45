// The scan run of the application controller: starting the scan thread, pausing,
// resuming and stopping it, and carrying its events to the scan result on the tick.

#include "app/src/KVAppController.h"

#include "app/src/Devices/ScannedDeviceGuard.h"
#include "app/src/Images/ImageLoader.h"
#include "app/src/Scan/ImageCacheAdapter.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/Thread.h"
#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "recognition/src/FileTypes.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchFileSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KVAppControllerScan";
// The work a tick spends on scan events while the scan runs: enough for thousands of
// finds a second, short enough that the window answers between ticks.
constexpr std::chrono::milliseconds kScanWorkPerTick{20};
// Names tried for the save folder before giving up on finding a free one.
constexpr int kMaximumFolderNames = 999;

// Something of that name is in the way: a folder, or anything that cannot be examined.
// A plain file does not count (the folder is then made beside nothing, and fails).
bool folderNameTaken(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace

void Controller::setScanMode(std::int32_t mode)
{
    if (!m_scanThread)
        m_scanMode = mode;
}

void Controller::setDefaultScanMode()
{
    setScanMode(KV::smContentOverlapping);
}

std::string Controller::getScanModeName(std::int32_t mode)
{
    if (mode < 0 || mode > 4)
        return "None";
    return KV::getScanModeName(static_cast<KV::EScanMode>(mode));
}

ScanResult& Controller::getScanResult()
{
    if (!m_scanResult) {
        m_scanResult = std::make_unique<ScanResult>(nullptr, nullptr);
        recordNamesOf(*m_scanResult);
    }
    return *m_scanResult;
}

void Controller::setScanResult(std::unique_ptr<ScanResult> result)
{
    if (!m_scanThread && result) {
        m_scanResult = std::move(result);
        recordNamesOf(*m_scanResult);
    }
}

ScratchFileSource* Controller::currentScratchSource() const
{
    return m_scratchOverride ? m_scratchOverride : m_workDirectoriesScratch.get();
}

void Controller::recordNamesOf(ScanResult& result)
{
    // The name a find is saved under goes into its record as the result gives it, so that a
    // run killed before its save keeps the find under that name.
    result.setNameListener([this](const ScanResultItem& item) {
        if (ScratchFileSource* source = item.isSaved() ? nullptr : currentScratchSource())
            source->findNamed(item.getScratchPath(), item.getSavedName());
    });
}

void Controller::useImageCaches(ScanBitmapMaker* bitmaps)
{
    if (m_scanThread)
        return;
    const ImageLimits& limits = m_imageLimits;
    const std::string converter = Image::ImageLoader::defaultConverterPath();
    const auto width = [](std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 1)); };
    auto thumbnails = std::make_unique<ImageCacheAdapter>(
        std::make_unique<Image::ImageCache>(converter, limits.thumbnailWidth, limits.thumbnailHeight, true),
        ScanResult::thumbnailBudgetBytes(width(limits.thumbnailCacheMB), width(limits.thumbnailWidth),
                                         width(limits.thumbnailHeight)));
    auto previews = std::make_unique<ImageCacheAdapter>(
        std::make_unique<Image::ImageCache>(converter, limits.previewMaxWidth, limits.previewMaxHeight, false),
        ScanResult::previewBudgetBytes(width(limits.previewCacheMB), width(limits.previewMaxWidth),
                                       width(limits.previewMaxHeight)));
    previews->getCache().getPool().setThreadCount(1);
    ImageCacheAdapter* thumbnailAdapter = thumbnails.get();
    ImageCacheAdapter* previewAdapter = previews.get();
    auto result = std::make_unique<ScanResult>(std::move(thumbnails), std::move(previews), bitmaps);
    thumbnailAdapter->setResult(result.get());
    previewAdapter->setResult(result.get());
    recordNamesOf(*result);
    m_scanResult = std::move(result);
}

std::string Controller::getSaveFolderPath()
{
    std::string path = getRunSaveDirectory() + "/" + m_saveFolderName;
    Utils::normalizePath(path);
    return path;
}

void Controller::startScan()
{
    // Scan and save never overlap.
    if (m_scanThread || isSaving())
        return;
    m_scanStartTime = Utils::getTimeMicroseconds();
    const Utils::BrokenDownTime local = Utils::toLocalBrokenDownTime(m_scanStartTime);
    m_saveFolderNumber = 1;
    m_saveFolderName = SaveFolderName::make(local, 1);
    while (folderNameTaken(getSaveFolderPath())) {
        if (!takeNextSaveFolderName()) {
            // The save directory cannot be examined (or is full of such folders): the save
            // then fails visibly when it makes the folder.
            KV_LOG(kLogTag, Log::kError) << "No free save folder name below " << getRunSaveDirectory();
            m_saveFolderNumber = 1;
            m_saveFolderName = SaveFolderName::make(local, 1);
            break;
        }
    }

    KV_LOG(kLogTag, Log::kDebug) << "==== Start Scan ====";
    for (const FileInf::FileTypeId type : getRecoverableFileTypes()) {
        KV_LOG(kLogTag, Log::kDebug) << (m_engine->isFileTypeEnabled(type) ? "ENABLED : " : "Disabled: ")
                                     << FileInf::getFileTypeInfo(type).shortName;
    }

    // The work directories learn which device is read, so that nothing lands on it.
    // Built once for the device: the save folder is checked with the same one.
    m_scannedDevice = getSelectedDeviceCheck();
    m_workDirectories->setScannedDevice(m_scannedDevice);
    m_scratchFolderCreated = true;

    if (m_scanMode >= 0 && m_scanMode <= 4) {
        KV::applyScanMode(*m_engine, static_cast<KV::EScanMode>(m_scanMode));
        KV_LOG(kLogTag, Log::kDebug) << "Scan Mode " << getScanModeName(m_scanMode);
    }

    if (!m_workDirectoriesScratch)
        m_workDirectoriesScratch = std::make_unique<WorkDirectoriesScratchSource>(*m_workDirectories);
    ScratchFileSource& scratch = m_scratchOverride ? *m_scratchOverride : *m_workDirectoriesScratch;
    getScanResult().setScanOutcome(Utils::resOK);
    getScanResult().setUnreadableBlocks(0);
    getScanResult().setBytesPastEnd(0);
    m_lastScanRecordFailures = {};
    m_scanThread = std::make_unique<ScanThread>(*m_engine, getSelectedDevice(), scratch);
    m_scanThread->setWakeHandler([this] { requestTick(); });
    if (!m_scanThread->start()) {
        KV_LOG(kLogTag, Log::kError) << "Could not start the scan thread";
        m_scanThread.reset();
        getScanResult().setScanOutcome(Utils::resInternalError);
        m_scanEndTime = Utils::getTimeMicroseconds();
    }
}

bool Controller::takeNextSaveFolderName()
{
    // Another run that started in the same minute made the folder first: the same series
    // goes on, as the scan's start would have named it had that folder been there.
    if (m_saveFolderName.empty() || m_saveFolderNumber >= kMaximumFolderNames)
        return false;
    m_saveFolderName = SaveFolderName::make(Utils::toLocalBrokenDownTime(m_scanStartTime), ++m_saveFolderNumber);
    return true;
}

std::shared_ptr<const ScannedDeviceGuard> Controller::getSelectedDeviceCheck()
{
    const std::string identifier = getSelectedDevice();
    if (!m_selectedDeviceCheck || m_selectedDeviceCheckOf != identifier) {
        const KV::DeviceReference* device = findSelectedDevice();
        m_selectedDeviceCheck = device ? ScannedDeviceGuard::of(*device) : nullptr;
        m_selectedDeviceCheckOf = identifier;
    }
    return m_selectedDeviceCheck;
}

void Controller::setSelectedDeviceCheck(std::shared_ptr<const ScannedDeviceGuard> check)
{
    m_selectedDeviceCheck = std::move(check);
    m_selectedDeviceCheckOf = getSelectedDevice();
}

void Controller::pauseScan()
{
    if (m_scanThread)
        m_scanThread->pause();
}

void Controller::resumeScan()
{
    if (!m_scanThread)
        return;
    // The user resumes once the cause is mended: the records are tried anew at once.
    if (ScratchFileSource* source = currentScratchSource())
        source->retryRecords();
    m_scanThread->resume();
}

ScratchRefusal Controller::getScanPauseRefusal() const
{
    ScratchFileSource* source = getScanPauseReason() != 0 ? currentScratchSource() : nullptr;
    return source ? source->getScratchRefusal() : ScratchRefusal();
}

void Controller::cancelScan()
{
    if (m_scanThread)
        m_scanThread->stop();
}

void Controller::stopScanFinding()
{
    if (m_scanThread)
        m_scanThread->stopFinding();
}

bool Controller::isScanPaused() const
{
    return m_scanThread && m_scanThread->isPaused();
}

std::int32_t Controller::getScanPauseReason() const
{
    if (!m_scanThread || !m_scanThread->isPaused())
        return 0;
    if (m_scanThread->isPausedOutOfSpace())
        return 1;
    if (m_scanThread->isPausedAccess())
        return 2;
    return 0;
}

int Controller::getScanPauseRecordError() const
{
    return getScanPauseReason() != 0 ? m_scanThread->getPausedRecordError() : 0;
}

ScratchFileSource::RecordFailures Controller::getScanRecordFailures() const
{
    return m_scanThread ? m_scanThread->getRecordFailures() : m_lastScanRecordFailures;
}

std::uint32_t Controller::getScanFilesBeingWritten() const
{
    return m_scanThread ? m_scanThread->getFilesBeingWritten() : 0;
}

float Controller::getScanProgress() const
{
    return m_scanThread ? m_scanThread->getProgress() : 0.0f;
}

std::uint32_t Controller::getScanFilesBeingChecked() const
{
    return m_scanThread ? m_scanThread->getFilesBeingChecked() : 0;
}

bool Controller::isScanReadDone() const
{
    return m_scanThread && m_scanThread->isReadDone();
}

std::uint64_t Controller::getScanCurrentRate() const
{
    return m_scanThread ? m_scanThread->getCurrentRate() : 0;
}

std::uint64_t Controller::getScanAverageRate() const
{
    return m_scanThread ? m_scanThread->getAverageRate() : 0;
}

std::uint64_t Controller::getScanPosition() const
{
    return m_scanThread ? m_scanThread->getPosition() : 0;
}

bool Controller::stopRunsForExit(std::chrono::milliseconds limit)
{
    // The scan looks for no more files, and the finds in hand are written whole and recorded
    // (a kill would leave each of them kept, in doubt at worst: the end of the session does
    // no worse). Those still in hand at the limit are given up by the shutdown.
    if (m_scanThread)
        m_scanThread->stopFinding();
    requestSaveStop();
    // Adopted workers were told to stop by their windows already; tell them again.
    for (const std::unique_ptr<Threads::Thread>& thread : m_adoptedThreads)
        thread->requestStop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto running = [this] { return (m_scanThread && m_scanThread->isRunning()) || isSaveThreadRunning(); };
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            KV_LOG(kLogTag, Log::kWarning) << "The runs did not end within " << limit.count() << " ms of the exit";
            return false;
        }
        // The scan's last events go to the result, which names its finds in their records,
        // and its end is confirmed, as on the tick.
        tickScan();
        // The threads end at their next stop check (every 100 ms at most) or when the
        // file in flight is done; nothing here can wake on that, so look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Controller::processScanEvents()
{
    const auto deadline = std::chrono::steady_clock::now() + kScanWorkPerTick;
    bool delivered = false;
    while (m_scanThread) {
        // A paused scan delivers nothing; after a stop request the events flow again.
        if (m_scanThread->isPaused())
            return false;
        // Read before the pop: once the scan is over, nothing more is queued.
        const bool over = !delivered && m_scanThread->isScanOver();
        ScanThread::EventPtr event = m_scanThread->popEvent();
        if (!event) {
            // Only a tick that finds nothing at all confirms the end: a listener of this
            // tick (they run before the events) has seen everything the scan found.
            if (over)
                m_scanThread->confirmDelivered();
            return true;
        }
        delivered = true;
        getScanResult().handleEvent(*event);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

void Controller::tickScan()
{
    if (!m_scanThread)
        return;
    if (m_scanThread->isRunning()) {
        processScanEvents();
        // A confirmed delivery lets the body return at once: it is reaped in this tick.
        if (!m_scanThread->isDeliveryConfirmed()) {
            // Once the scan is over the next tick comes at once: it takes the rest of the
            // events, or confirms the end.
            if (m_scanThread->isScanOver() && !m_scanThread->isPaused())
                requestTick();
            return;
        }
    }
    m_scanThread->wait();
    // Its body is over: a pause flag left set must not hold back the last events.
    m_scanThread->stop();
    // What a stopped scan left queued goes over the next ticks, as while it ran.
    if (!processScanEvents()) {
        requestTick();
        return;
    }
    getScanResult().setScanOutcome(m_scanThread->getResult());
    getScanResult().setUnreadableBlocks(m_scanThread->getDefectiveBlocks());
    getScanResult().setBytesPastEnd(m_scanThread->getBytesPastEnd());
    // Its writers are done: no more lines are tried.
    m_lastScanRecordFailures = m_scanThread->getRecordFailures();
    m_scanThread.reset();
    m_scanEndTime = Utils::getTimeMicroseconds();
    // The finds are recorded as they come; made durable once, so that a power cut in the
    // save leaves them recorded.
    if (m_workDirectoriesScratch)
        m_workDirectoriesScratch->syncRecords();
    // The tick's listeners ran before the end: the next tick tells them at once.
    requestTick();
}

} // namespace KVApp
