/*
 * Runs one recovery scan at a time over a device reference and stands between the scan code and
 * the listener. Settings are refused while a scan runs; scan() checks them and resolves a copy of
 * the range, runScan() opens the session and resets the per-scan state, and runScanMode() picks
 * the content or file-system scan. Control requests travel as atomic flags: cancel(),
 * stopFinding() and a listener's false answer raise them, and the scan code polls them through
 * ScanContext. Byte counts from completed reads are gathered under m_lock and become rates when
 * progress is sent.
 */
#include "engine/src/KelvaneImpl.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/LogEntry.h"
#include "core/src/ScopedLock.h"
#include "core/src/Time.h"
#include "engine/src/ContentScan.h"
#include "engine/src/DeviceReaderLease.h"
#include "engine/src/FileSystemScan.h"
#include "engine/src/MediumShortfall.h"
#include "engine/src/ScanSession.h"
#include "recognition/src/ContentAnalyzer.h"

#include <bit>

namespace KV {

namespace {

constexpr const char* kLogTag = "src/KelvaneImpl";

// a × 1000 / b without overflow of the product; 0 when b is 0.
std::uint64_t perSecond(std::uint64_t bytes, std::uint64_t milliseconds)
{
    if (milliseconds == 0)
        return 0;
    // The product is taken in 128 bits because bytes × 1000 can exceed 64; the division rounds
    // down. 3,000,000 bytes in 1,500 ms give 2,000,000 bytes per second.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 1000 / milliseconds);
}

} // namespace

KelvaneImpl::KelvaneImpl(Devices::DeviceManager* manager)
    : m_analyzer(std::make_unique<ContentRecognition::ContentAnalyzer>()),
      m_deviceManager(manager ? manager : Devices::createDeviceManager()),
      m_ownsDeviceManager(manager == nullptr),
      m_clock(&Utils::getMonotonicMilliseconds)
{
    // The set sorts the types and drops those that several content types share, which gives
    // m_knownFileTypes its ascending order without repeats.
    std::set<std::uint32_t> known;
    for (std::uint32_t i = 0; i < m_analyzer->getContentTypeCount(); ++i) {
        const ContentRecognition::ContentType* type = m_analyzer->getContentType(i);
        for (std::uint32_t j = 0; j < type->getFileTypeCount(); ++j)
            known.insert(type->getFileType(j));
    }
    m_knownFileTypes.assign(known.begin(), known.end());
    // Every known type starts enabled; setFileTypeEnabled changes this set only and leaves the
    // known list alone.
    m_enabledFileTypes = known;
}

KelvaneImpl::~KelvaneImpl()
{
    // The references point at devices of the manager, so they go first. Left to the member
    // destructors, they would be destroyed only after an owned manager was already gone.
    m_logical.clear();
    m_physical.clear();
    m_virtual.clear();
    if (m_ownsDeviceManager)
        Devices::destroyDeviceManager(m_deviceManager);
}

// ---- settings ----

Utils::Result KelvaneImpl::setFileSystemScan(int mode)
{
    if (isScanning())
        return Utils::resBusy;
    // Any value is stored: zero selects the content scan and every other value the file-system
    // scan.
    m_fileSystemScan = mode;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setContentOverlapping(bool overlapping)
{
    if (isScanning())
        return Utils::resBusy;
    m_contentOverlapping = overlapping;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setOnlyDeletedFiles(bool onlyDeleted)
{
    if (isScanning())
        return Utils::resBusy;
    m_onlyDeletedFiles = onlyDeleted;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setFileSystemScanLevel(int level)
{
    if (isScanning())
        return Utils::resBusy;
    // Not checked here. scan() tests the level and the option, and only when a file-system scan is
    // selected, so a bad value shows up there as resInvalidConfiguration.
    m_fileSystemScanLevel = level;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setFileSystemOption(int option)
{
    if (isScanning())
        return Utils::resBusy;
    m_fileSystemOption = option;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setSectorRange(std::uint32_t begin, std::uint32_t end)
{
    if (isScanning())
        return Utils::resBusy;
    if (begin >= end)
        return Utils::resInvalidParameter;
    // Holds for one scan: scan() puts the defaults back once runScan() returns, but keeps the
    // range when it refuses earlier.
    m_range.sectorBegin = begin;
    m_range.sectorEnd = end;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setBlockRange(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end)
{
    if (isScanning())
        return Utils::resBusy;
    const bool whole = begin == 0 && end == 0;
    // With size 0 only (0, 0) passes, so (0, 10) is refused. With size 512, (0, 0) and (10, 20)
    // pass, while (20, 10) and (10, 10) do not.
    const bool accepted = virtualBlockSize == 0 ? whole : whole || begin < end;
    if (!accepted)
        return Utils::resInvalidParameter;
    m_range.virtualBlockSize = virtualBlockSize;
    m_range.beginBlock = begin;
    m_range.endBlock = end;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setCacheSize(std::uint32_t bytes)
{
    if (isScanning())
        return Utils::resBusy;
    if (bytes < kMinimumCacheSize)
        return Utils::resInvalidParameter;
    m_cacheSize = bytes;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setReadCacheParameter(float value)
{
    // The stored value serves later scans and analyzeDevice; the call below reaches only a cache
    // that is published at this moment.
    m_readCacheParameter.store(value);
    m_published.withCache([value](DeviceUtils::BlockReaderCache& cache) {
        // The cache takes the float's bit pattern, not its rounded value: 1.0f arrives as
        // 0x3F800000.
        cache.setReadCacheParameter(std::bit_cast<std::uint32_t>(value));
    });
    return Utils::resOK;
}

Utils::Result KelvaneImpl::pause()
{
    if (!isScanning())
        return Utils::resInactive;
    bool expected = false;
    // The exchange succeeds only from false to true, so of two simultaneous calls just one gets
    // resOK and the other learns that the scan is already paused.
    if (!m_pauseRequested.compare_exchange_strong(expected, true))
        return Utils::resInvalidParameter;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::resume()
{
    if (!isScanning())
        return Utils::resInactive;
    bool expected = true;
    if (!m_pauseRequested.compare_exchange_strong(expected, false))
        return Utils::resInvalidParameter;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::cancel()
{
    if (!isScanning())
        return Utils::resInactive;
    // The scan code polls the first flag, while the second is the one handed to the session at its
    // start, so both must be raised. Raising the cause first means that whoever sees the second
    // can already see why.
    m_cancelRequested.store(true);
    m_checkStopRequested.store(true);
    return Utils::resOK;
}

Utils::Result KelvaneImpl::stopFinding()
{
    if (!isScanning())
        return Utils::resInactive;
    // m_cancelRequested stays down, which lets the scan code tell an end of finding from a cancel.
    m_stopFindingRequested.store(true);
    m_checkStopRequested.store(true);
    return Utils::resOK;
}

// ---- device references ----

Utils::Result KelvaneImpl::refreshDevices()
{
    if (isScanning())
        return Utils::resBusy;
    // The identifier texts belong to the device objects, which the refresh deletes.
    std::vector<std::string> logical = m_logical.noteIdentifiers();
    std::vector<std::string> physical = m_physical.noteIdentifiers();
    std::vector<std::string> virtualDevices = m_virtual.noteIdentifiers();
    const Utils::Result result = m_deviceManager->refresh();
    if (result != Utils::resOK)
        return result;
    Devices::DeviceManager& manager = *m_deviceManager;
    // The kept identifiers are matched against the manager's new list, and the member pointer
    // names the DeviceReference field that receives the device. Each of the three lists must use
    // the field of its own device kind.
    m_logical.rebind<Devices::LogicalDevice>(
        this, std::move(logical), manager.getLogicalDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getLogicalDevice(i); }, &DeviceReference::m_logical);
    m_physical.rebind<Devices::PhysicalDevice>(
        this, std::move(physical), manager.getPhysicalDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getPhysicalDevice(i); }, &DeviceReference::m_physical);
    m_virtual.rebind<Devices::VirtualDevice>(
        this, std::move(virtualDevices), manager.getVirtualDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getVirtualDevice(i); }, &DeviceReference::m_virtual);
    return Utils::resOK;
}

Utils::Result KelvaneImpl::refreshImageDevices()
{
    if (isScanning())
        return Utils::resBusy;
    Devices::DeviceManager& manager = *m_deviceManager;
    // Identifiers can be read directly in the call because no manager refresh has deleted the
    // device objects beforehand.
    m_virtual.rebind<Devices::VirtualDevice>(
        this, m_virtual.noteIdentifiers(), manager.getVirtualDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getVirtualDevice(i); }, &DeviceReference::m_virtual);
    return Utils::resOK;
}

Utils::Result KelvaneImpl::addVirtualDevice(const std::string& path, std::uint32_t blockSize,
                                            std::uint64_t startOffset, std::uint64_t endOffset)
{
    if (isScanning())
        return Utils::resBusy;
    // The manager expects both offsets before the block size, unlike this method. All are integers
    // that convert silently, so a swapped order would still compile.
    return m_deviceManager->addVirtualDevice(path.c_str(), startOffset, endOffset, blockSize);
}

Utils::Result KelvaneImpl::removeVirtualDevice(const std::string& identifier)
{
    if (isScanning())
        return Utils::resBusy;
    // The lookup precedes the removal because the identifier texts belong to the device objects.
    // The reference is dropped only when the manager agrees, so a refusal leaves the list
    // unchanged.
    const DeviceReference* found = m_virtual.find(identifier);
    if (!found)
        return Utils::resNotFound;
    const Utils::Result result = m_deviceManager->removeVirtualDevice(identifier.c_str());
    if (result == Utils::resOK)
        m_virtual.erase(found);
    return result;
}

// ---- file types ----

std::uint32_t KelvaneImpl::getFileType(std::uint32_t index) const
{
    return index < m_knownFileTypes.size() ? m_knownFileTypes[index] : 0;
}

bool KelvaneImpl::isFileTypeEnabled(std::uint32_t fileType) const
{
    return m_enabledFileTypes.count(fileType) != 0;
}

void KelvaneImpl::setFileTypeEnabled(std::uint32_t fileType, bool enabled)
{
    if (enabled)
        m_enabledFileTypes.insert(fileType);
    else
        m_enabledFileTypes.erase(fileType);
}

Utils::Result KelvaneImpl::analyzeDevice(const char* identifier, std::uint32_t* likely, std::uint32_t* unlikely)
{
    if (isScanning())
        return Utils::resBusy;
    if (!likely || !unlikely)
        return Utils::resInvalidParameter;
    *likely = 0;
    *unlikely = 0;
    // The first match wins, in the order logical, physical, virtual. Both counters are already 0
    // here, so the early returns below leave them so.
    DeviceReference* reference = findLogicalDevice(identifier);
    if (!reference)
        reference = findPhysicalDevice(identifier);
    if (!reference)
        reference = findVirtualDevice(identifier);
    if (!reference)
        return Utils::resNotFound;
    if (!reference->isReady() || reference->getBlockCount() == 0 || reference->getBlockSize() == 0)
        return Utils::resNotReady;
    Devices::Device* device = reference->getDevice();
    if (!device)
        return Utils::resInternalError;
    // Declaration order matters: the cache reads through the lease's reader and the view through
    // the cache, so they must be destroyed in the reverse order.
    DeviceReaderLease deviceReader(*device);
    const Utils::Result opened = deviceReader.open();
    if (opened != Utils::resOK)
        return opened;
    DeviceUtils::BlockReaderCache cache(*deviceReader.get(), ScanSession::kScanChunkSize);
    if (cache.getInitResult() != Utils::resOK)
        return cache.getInitResult();
    cache.setMemoryLimit(m_cacheSize);
    cache.setReadCacheParameter(std::bit_cast<std::uint32_t>(m_readCacheParameter.load()));
    std::uint32_t likelyFound = 0;
    std::uint32_t unlikelyFound = 0;
    Utils::Result result = Utils::resOK;
    {
        DeviceUtils::BlockReaderCacheView view(cache);
        result = FileSystemScan::countFirstSectorLayouts(view, likelyFound, unlikelyFound);
    }
    *likely = likelyFound;
    *unlikely = unlikelyFound;
    return result;
}

// ---- scan driver ----

Utils::Result KelvaneImpl::scan(DeviceReference* reference)
{
    if (isScanning())
        return Utils::resBusy;
    if (!reference)
        return Utils::resInvalidParameter;
    // Cleared before the remaining checks, so a scan refused below does not show the previous
    // medium's shortfall.
    m_bytesPastEnd = 0;
    if (!reference->isReady())
        return Utils::resNotReady;
    // Resolving a copy keeps m_range as the caller set it if the range does not fit this device.
    ScanRange range = m_range;
    if (!range.resolve(reference->getBlockSize(), reference->getBlockCount()))
        return Utils::resInvalidConfiguration;
    Devices::Device* device = reference->getDevice();
    if (!device)
        return Utils::resInternalError;
    // Out-of-range file-system settings are refused before anything is opened or reported.
    if (m_fileSystemScan != 0 && (!FileSystemScan::isValidLevelOrOption(m_fileSystemScanLevel) ||
                                  !FileSystemScan::isValidLevelOrOption(m_fileSystemOption)))
        return Utils::resInvalidConfiguration;
    const Utils::Result result = runScan(*device, range);
    // The next scan starts from the defaults unless the ranges are set again.
    m_range = ScanRange();
    // The session has ended by now, so a request that arrived in the scan's last moments is
    // dropped here and does not carry over.
    m_pauseRequested.store(false);
    m_cancelRequested.store(false);
    m_stopFindingRequested.store(false);
    m_checkStopRequested.store(false);
    return result;
}

Utils::Result KelvaneImpl::runScan(Devices::Device& device, const ScanRange& range)
{
    // The session's end returns everything and ends the scanning state, on every path.
    ScanSession session(m_published);
    Utils::Result result = session.openReader(device, range);
    if (result != Utils::resOK)
        return result;
    m_pauseRequested.store(false);
    m_cancelRequested.store(false);
    m_stopFindingRequested.store(false);
    m_checkStopRequested.store(false);
    // Must be set before session.start(): from then on the read-ahead thread may call
    // onReadCompleted, which multiplies by it.
    m_readBlockSize = session.getReadBlockSize();
    m_checks = CheckProgress{};
    // The whole scanned extent in bytes, for instance 1,000 blocks of 512 bytes make 512,000.
    m_checks.scanBytes = session.getBlockCount() * session.getReadBlockSize();
    m_lastChecksReport = 0;
    const ScanSession::CacheSettings settings{m_cacheSize, m_readCacheParameter.load(), m_fileSystemScan == 0};
    result = session.start(settings, *this, *this, &m_checkStopRequested);
    if (result != Utils::resOK)
        return result;
    result = runScanMode(session, range);
    // Runs whatever the scan's result was, and that result is still the one returned.
    session.waitForWriter(*this);
    return result;
}

Utils::Result KelvaneImpl::runScanMode(ScanSession& session, const ScanRange& range)
{
    // Local to this method, so it is gone before runScan() destroys the session that owns the
    // cache.
    DeviceUtils::BlockReaderCacheView view(session.getCache());
    // A medium that ends before the volumes or partitions its first sectors describe (an
    // image copied short of its card) is told on either road: the content scan reads no
    // folder, and the file-system scan may find no volume. A block range is no medium.
    if (!range.useBlockRange)
        m_bytesPastEnd = MediumShortfall::measure(view, session.getReadableEnd() - session.getBaseOffset());
    Utils::Result result = Utils::resOK;
    if (m_fileSystemScan != 0) {
        const FileSystemScan::Settings settings{m_fileSystemScanLevel, m_fileSystemOption, m_onlyDeletedFiles};
        result = FileSystemScan(*this, session, settings, m_cutDirectories, m_bytesPastEnd).run(view);
    } else {
        // The content scan's end stops the analyzer, which reads through the view, before the
        // view goes.
        result = ContentScan(*m_analyzer, *this, session).run(view, m_contentOverlapping, range);
    }
    if (m_bytesPastEnd != 0)
        KV_LOG(kLogTag, Log::kWarning) << "The medium ends " << m_bytesPastEnd
                                       << " bytes before the end of the volumes or partitions it holds";
    return result;
}

// ---- progress ----

void KelvaneImpl::answered(bool answer)
{
    // A false answer acts like cancel(); a true one never withdraws a request made earlier.
    // Outside a scan the answer is ignored.
    if (!answer && isScanning()) {
        m_cancelRequested.store(true);
        m_checkStopRequested.store(true);
    }
}

void KelvaneImpl::resetProgressCounters()
{
    Threads::ScopedLock lock(m_lock);
    m_startTime = now();
    // Counting from the start means the first unforced report has to wait out a full interval too.
    m_lastReportTime = m_startTime;
    m_totalBytesRead = 0;
    m_intervalBytesRead = 0;
}

void KelvaneImpl::setProgress(std::uint64_t done, std::uint64_t total)
{
    m_progressDone = done;
    m_progressTotal = total;
    reportProgress();
}

void KelvaneImpl::reportProgress()
{
    sendProgress(false);
}

void KelvaneImpl::reportProgressNow(std::uint64_t done, std::uint64_t total)
{
    // Forced reports skip the pacing, so the figures given here reach the listener even right
    // after another report.
    m_progressDone = done;
    m_progressTotal = total;
    sendProgress(true);
}

void KelvaneImpl::sendProgress(bool force)
{
    std::uint64_t currentRate = 0;
    std::uint64_t averageRate = 0;
    {
        // The lock covers only the counters and times and is released before the listener is
        // called, so a slow listener does not hold up onReadCompleted on the read-ahead thread.
        Threads::ScopedLock lock(m_lock);
        const std::uint64_t time = now();
        // A clock reading behind the last report counts as 0; the unsigned subtraction would
        // otherwise wrap to a huge interval.
        const std::uint64_t sinceReport = time >= m_lastReportTime ? time - m_lastReportTime : 0;
        // At exactly 500 ms the report is still held back, at 501 it goes out. Returning here
        // keeps the interval bytes, which count towards the next report.
        if (!force && sinceReport <= kReportIntervalMilliseconds)
            return;
        averageRate = perSecond(m_totalBytesRead, time >= m_startTime ? time - m_startTime : 0);
        // Covers only the time since the last report: 5,000,000 bytes in 1,000 ms give 5,000,000
        // per second, whatever the average is. A forced report within the same millisecond shows
        // 0.
        currentRate = perSecond(m_intervalBytesRead, sinceReport);
        m_intervalBytesRead = 0;
        m_lastReportTime = time;
    }
    // Loaded once, so the null check and the call use the same pointer even if setEventHandler
    // runs in between.
    if (EventHandler* listener = m_listener.load())
        answered(listener->onProgress(m_progressDone, m_progressTotal, currentRate, averageRate));
}

void KelvaneImpl::setChecks(std::uint32_t filesWaiting, std::uint64_t bytesWaiting, std::uint64_t bytesChecked,
                            bool readDone)
{
    const bool changed = filesWaiting != m_checks.filesWaiting || readDone != m_checks.readDone;
    const bool news = changed || bytesChecked != m_checks.bytesChecked || bytesWaiting != m_checks.bytesWaiting;
    m_checks.filesWaiting = filesWaiting;
    m_checks.bytesWaiting = bytesWaiting;
    m_checks.bytesChecked = bytesChecked;
    m_checks.readDone = readDone;
    // The figures are stored even when nothing is sent, so a later report carries the latest ones.
    if (!news)
        return;
    // The last check's end and the read's end are told at once; the rest at the pace of
    // progress reports.
    const std::uint64_t time = now();
    // Going from 1 waiting file to 0 is told at once, while 5 to 4 is paced as long as reading
    // goes on. After readDone, each change in the number of waiting files goes out immediately.
    const bool end = changed && (filesWaiting == 0 || readDone);
    // The min turns a clock reading behind the last report into an interval of 0 instead of a
    // wrapped one.
    if (!end && time - std::min(time, m_lastChecksReport) <= kReportIntervalMilliseconds)
        return;
    m_lastChecksReport = time;
    if (EventHandler* listener = m_listener.load())
        answered(listener->onChecks(m_checks));
}

bool KelvaneImpl::onReadCompleted(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    {
        Threads::ScopedLock lock(m_lock);
        // Widened before multiplying: 8,388,608 blocks of 512 bytes are 4 GiB, which would wrap to
        // 0 in 32 bits.
        const std::uint64_t bytes = std::uint64_t{blockCount} * m_readBlockSize;
        m_totalBytesRead += bytes;
        m_intervalBytesRead += bytes;
    }
    if (EventHandler* listener = m_listener.load())
        answered(listener->onPosition(firstBlock, blockCount));
    // The listener's refusal travels through the flags that answered() raises, not through this
    // return value.
    return true;
}

bool KelvaneImpl::onDefect(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    // The running session has recorded the blocks.
    if (EventHandler* listener = m_listener.load())
        answered(listener->onDefectiveBlocks(firstBlock, blockCount));
    return true;
}

} // namespace KV
