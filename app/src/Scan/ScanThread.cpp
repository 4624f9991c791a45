#include "app/src/Scan/ScanThread.h"

#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/File.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "engine/src/RecoverableFile.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "scratch/src/FindName.h"
#include "scratch/src/ScratchFileSource.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/ScanThread";

// What a record of the find says once it is written whole: the name and type it would be
// saved under, and whether its bytes are in doubt (holes found while it is written add to
// that).
FindRecord::Find findOf(const KV::RecoverableFileInfo& info)
{
    FindRecord::Find find;
    if (info.isFoundByContent()) {
        const char* extension =
            FileInf::getFileTypeInfo(info.getFileType() < FileInf::kFileTypeCount ? info.getFileType() : 0).extension;
        find.extension = extension ? extension : "";
    } else {
        find.name = FindName::clean(info.getName());
        find.extension = Utils::getExtension(find.name);
    }
    find.doubtful = info.getVerdict().isInDoubt();
    return find;
}

} // namespace

ScanThread::ScanThread(KV::Kelvane& engine, std::string deviceIdentifier, ScratchFileSource& scratch)
    : m_engine(engine),
      m_deviceIdentifier(std::move(deviceIdentifier)),
      m_scratch(scratch),
      m_recordFailuresBefore(scratch.getRecordFailures().count)
{
}

ScanThread::~ScanThread()
{
    m_closing.store(true, std::memory_order_release);
    stop();
    wait();
    while (EventPtr event = popEvent()) {
    }
}

void ScanThread::setPauseFlag(bool ScanThread::*flag)
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    this->*flag = true;
}

void ScanThread::pauseForScratch(Utils::Result refusal, int recordError)
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    if (refusal == Utils::resOutOfSpace)
        m_pausedOutOfSpace = true;
    else
        m_pausedAccess = true;
    m_pausedRecordError = recordError;
}

void ScanThread::pause()
{
    setPauseFlag(&ScanThread::m_pausedByUser);
}

void ScanThread::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pausedByUser = m_pausedOutOfSpace = m_pausedAccess = false;
        m_pausedRecordError = 0;
    }
    m_pauseChanged.notify_all();
}

void ScanThread::stop()
{
    {
        // Under the lock, so that a waiter between its test and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_pauseLock);
        requestStop();
    }
    m_pauseChanged.notify_all();
    // The engine hears of it at once, not at its next call in: a scan that waits for its
    // writer makes none until a file is written, and the writer would by then have taken
    // the next one.
    m_engine.cancel();
}

void ScanThread::stopFinding()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_stoppingFinding = true;
    }
    m_pauseChanged.notify_all();
    m_engine.stopFinding();
}

bool ScanThread::isStoppingFinding()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_stoppingFinding;
}

bool ScanThread::passOnStopFinding()
{
    if (!isStoppingFinding())
        return false;
    m_engine.stopFinding();
    return true;
}

bool ScanThread::pausedLocked() const
{
    return !isStopRequested() && !m_stoppingFinding && (m_pausedByUser || m_pausedOutOfSpace || m_pausedAccess);
}

bool ScanThread::isPaused()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return pausedLocked();
}

bool ScanThread::isPausedByUser()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_pausedByUser;
}

bool ScanThread::isPausedOutOfSpace()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_pausedOutOfSpace;
}

bool ScanThread::isPausedAccess()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_pausedAccess;
}

int ScanThread::getPausedRecordError()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_pausedRecordError;
}

ScratchFileSource::RecordFailures ScanThread::getRecordFailures() const
{
    ScratchFileSource::RecordFailures failures = m_scratch.getRecordFailures();
    failures.count = failures.count > m_recordFailuresBefore ? failures.count - m_recordFailuresBefore : 0;
    if (failures.count == 0)
        failures.error = 0;
    return failures;
}

bool ScanThread::waitWhilePaused()
{
    std::unique_lock<std::mutex> lock(m_pauseLock);
    // The stop flag is also polled, for a stop requested without stop().
    while (pausedLocked())
        m_pauseChanged.wait_for(lock, std::chrono::milliseconds(kPausePollMilliseconds));
    return !isStopRequested();
}

void ScanThread::writerDone()
{
    --m_filesBeingWritten;
}

bool ScanThread::waitOutOfSpace()
{
    setPauseFlag(&ScanThread::m_pausedOutOfSpace);
    // Once finding is to stop nobody makes room: the file is given up.
    return waitWhilePaused() && !isStoppingFinding();
}

float ScanThread::getProgress()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_progress;
}

std::uint32_t ScanThread::getFilesBeingChecked()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_checks.filesWaiting;
}

bool ScanThread::isReadDone()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_checks.readDone;
}

void ScanThread::updateProgressLocked()
{
    // The checks count by their bytes beside the medium's: a card of films read in seconds
    // is far from done while its films are checked.
    const double medium = static_cast<double>(m_checks.scanBytes);
    const double checked = static_cast<double>(m_checks.bytesChecked);
    const double all = medium + checked + static_cast<double>(m_checks.bytesWaiting);
    if (all <= 0) {
        m_progress = m_readProgress;
        return;
    }
    // A film found adds its bytes to what is left: the figure holds, rather than go back.
    const double done = (static_cast<double>(m_readProgress) * medium + checked) / all;
    m_progress = std::max(m_progress, static_cast<float>(std::min(done, 1.0)));
}

bool ScanThread::onChecks(const KV::CheckProgress& checks)
{
    if (!waitWhilePaused())
        return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_checks = checks;
    updateProgressLocked();
    return true;
}

std::uint64_t ScanThread::getCurrentRate()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_currentRate;
}

std::uint64_t ScanThread::getAverageRate()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_averageRate;
}

std::uint64_t ScanThread::getPosition()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_position;
}

std::uint32_t ScanThread::getDefectiveBlocks()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_defectiveBlocks;
}

std::uint64_t ScanThread::getBytesPastEnd()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_bytesPastEnd;
}

Utils::Result ScanThread::getResult()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_result;
}

void ScanThread::setResult(Utils::Result result)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_result = result;
}

ScanThread::EventPtr ScanThread::popEvent()
{
    auto [got, event] = m_events.tryPop(0);
    return EventPtr(got ? event : nullptr);
}

bool ScanThread::isScanOver()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_scanOver;
}

void ScanThread::confirmDelivered()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_delivered = true;
    }
    m_pauseChanged.notify_all();
}

bool ScanThread::isDeliveryConfirmed()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_delivered;
}

void ScanThread::waitUntilDelivered()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_scanOver = true;
    }
    m_wake.call();
    std::unique_lock<std::mutex> lock(m_pauseLock);
    // The stop flag is also polled, for a stop requested without stop().
    while (!m_delivered && !isStopRequested())
        m_pauseChanged.wait_for(lock, std::chrono::milliseconds(kPausePollMilliseconds));
}

void ScanThread::pushEvent(EventPtr event)
{
    while (!m_closing.load(std::memory_order_acquire)) {
        if (m_events.tryPush(event.get(), kPausePollMilliseconds)) {
            event.release();
            return;
        }
    }
}

std::uint32_t ScanThread::run()
{
    const char* identifier = m_deviceIdentifier.c_str();
    KV::DeviceReference* device = m_engine.findLogicalDevice(identifier);
    if (!device)
        device = m_engine.findPhysicalDevice(identifier);
    if (!device)
        device = m_engine.findVirtualDevice(identifier);
    if (!device) {
        setResult(Utils::resNotFound);
        m_wake.call();
        return 0;
    }
    m_engine.setEventHandler(this);
    const Utils::Result result = m_engine.scan(device);
    m_engine.setEventHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_bytesPastEnd = m_engine.getBytesPastMediumEnd();
    }
    setResult(result);
    waitUntilDelivered();
    return 0;
}

bool ScanThread::onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate,
                            std::uint64_t averageRate)
{
    if (!waitWhilePaused())
        return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_readProgress = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
    updateProgressLocked();
    m_currentRate = currentRate;
    m_averageRate = averageRate;
    return true;
}

bool ScanThread::onDefectiveBlocks(std::uint64_t, std::uint32_t blockCount)
{
    if (!waitWhilePaused())
        return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Saturates: a count that could wrap would tell of fewer bad blocks than there are.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - m_defectiveBlocks;
    m_defectiveBlocks += blockCount < room ? blockCount : room;
    return true;
}

bool ScanThread::onPosition(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    if (!waitWhilePaused())
        return false;
    // Comes with every read, from the scan's first one on.
    passOnStopFinding();
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_position = firstBlock + blockCount;
    return true;
}

bool ScanThread::onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer)
{
    writer = nullptr;
    const KV::RecoverableFileInfo& info = file->getInfo();
    std::unique_ptr<Files::File> scratch;
    for (;;) {
        if (!waitWhilePaused())
            return false;
        // Found after the request to stop finding: passed by, so that the scan ends once
        // the files found before are written.
        if (passOnStopFinding())
            return true;
        Utils::Result result = Utils::resOK;
        // Room for what the engine will copy (a size a directory entry claims beyond what
        // its data can hold is not reserved); the whole 64-bit count, so that a file beyond
        // 4 GiB gets all its room.
        scratch = m_scratch.createScratchFile(info.getRecoverableSize(), result);
        if (scratch)
            break;
        if (result != Utils::resOutOfSpace && result != Utils::resAccessDenied)
            KV_LOG(kLogTag, Log::kError) << "Could not create work file: " << static_cast<int>(result);
        pauseForScratch(result, m_scratch.getRecordRefusal());
    }
    ++m_filesBeingWritten;
    auto fileWriter = std::make_unique<ScratchFileWriter>(std::move(scratch), this, &m_scratch, findOf(info));
    // Its verdict comes after its bytes (its check runs from them): recorded then.
    if (info.getVerdict().isPending())
        fileWriter->waitForVerdict();
    EventPtr event;
    if (info.isFoundByContent()) {
        auto content = std::make_unique<ScanThreadEventFileRecoverableContent>();
        content->fileType = static_cast<std::int32_t>(info.getFileType());
        content->size = info.getSize();
        content->scratchPath = fileWriter->getPath();
        content->verdict = info.getVerdict();
        event = std::move(content);
    } else {
        auto system = std::make_unique<ScanThreadEventFileRecoverableFileSystem>();
        system->name = info.getName();
        // A file whose data runs end before the size its entry claims comes back as far as
        // they go: that is its size, and its bytes are not whole.
        system->size = info.isComplete() ? info.getSize() : info.getRecoverableSize();
        system->scratchPath = fileWriter->getPath();
        system->fileSystemName = info.getFileSystemName() ? info.getFileSystemName() : "";
        system->path = info.getPath();
        system->deleted = info.isDeleted();
        system->verdict = info.getVerdict();
        event = std::move(system);
    }
    writer = fileWriter.release();
    pushEvent(std::move(event));
    return true;
}

void ScanThread::onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer)
{
    std::unique_ptr<ScratchFileWriter> owned(static_cast<ScratchFileWriter*>(writer));
    // A stop that arrives here keeps the finished file: its recoverable event is already
    // queued, so the item shows and can be saved; only waiting ends early.
    waitWhilePaused();
    FileInf::FindVerdict verdict = file->getInfo().getVerdict();
    // The engine hands a file on once its verdict is in; one that comes without it was
    // checked by nothing.
    if (verdict.isPending()) {
        verdict = FileInf::FindVerdict::notVerified("its check did not end");
        owned->judged(verdict, file->getInfo().getSize());
    }
    auto event = std::make_unique<ScanThreadEventFileRecoveryCompleted>();
    event->scratchPath = owned->getPath();
    event->size = file->getInfo().getRecoverableSize();
    event->scratchFile = owned->takeFile();
    event->verdict = verdict;
    // Bytes the medium would not give are zeros in the scratch file: never saved as whole.
    if (owned->hasHoles() && !event->verdict.isInDoubt())
        event->verdict = FileInf::FindVerdict::contradicted(FileInf::FindVerdict::kUnknown,
                                                             "some of its blocks could not be read");
    // The writer identified the file as it finished it, and closed it.
    event->fileInfo = owned->takeFileInfo();
    if (!event->fileInfo)
        event->fileInfo = std::make_unique<FileInf::FileInfo>();
    pushEvent(std::move(event));
}

void ScanThread::onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer)
{
    std::unique_ptr<ScratchFileWriter> owned(static_cast<ScratchFileWriter*>(writer));
    // A writer that finished comes back here only for a file cut short (its data runs end
    // before its size): its bytes are kept, as a file that is not verified, not dropped.
    if (owned->isFinished() && owned->hasFile()) {
        owned->markHoles();
        onFileRecoveryCompleted(file, owned.release());
        return;
    }
    waitWhilePaused();
    auto event = std::make_unique<ScanThreadEventFileRecoveryCanceled>();
    event->scratchPath = owned->getPath();
    pushEvent(std::move(event));
    // Destroying the writer lets its scratch file go: its source removes it.
}

} // namespace KVApp
