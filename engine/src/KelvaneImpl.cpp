#include "engine/src/KelvaneImpl.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/LogEntry.h"
#include "core/src/ScopedLock.h"
#include "core/src/Time.h"
#include "engine/src/FileSystemWalk.h"
#include "engine/src/FileSystems/EFileSystemKind.h"
#include "engine/src/FileSystems/FileSystemFactory.h"
#include "engine/src/FileSystems/LayoutAnalyzerOption.h"
#include "engine/src/FileSystems/VolumeImpl.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"
#include "engine/src/FileWriter.h"
#include "engine/src/MediumName.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/SubsetBlockReader.h"
#include "engine/src/WriterThread.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/FileTypes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <system_error>

namespace KV {

namespace {

constexpr const char* kLogTag = "src/KelvaneImpl";

// a × 1000 / b without overflow of the product; 0 when b is 0.
std::uint64_t perSecond(std::uint64_t bytes, std::uint64_t milliseconds)
{
    if (milliseconds == 0)
        return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 1000 / milliseconds);
}

// Returns a device's reader to its manager when the scan ends, however it ends.
struct ReaderReturn {
    Devices::Device& device;
    Utils::BlockReader* reader = nullptr;
    ~ReaderReturn()
    {
        if (!reader)
            return;
        if (Devices::DeviceManager* manager = device.getManager())
            manager->releaseReader(reader);
        else
            delete reader;
    }
};

bool isValidLevelOrOption(int value)
{
    return value >= 0 && value <= 2;
}

// The layout search's options: every analyzer on, the mode and windows from the level
// (0: the first sector, 1: 4096 sectors, 2: the exhaustive search).
void setLayoutOptions(FileSystems::LayoutAnalyzer& layouts, int level, std::uint64_t window)
{
    layouts.setOption(FileSystems::laoMode, static_cast<std::uint64_t>(level));
    for (std::uint32_t option = FileSystems::laoMasterBootRecord; option <= FileSystems::laoFATDirectory; ++option)
        layouts.setOption(option, 1);
    layouts.setOption(FileSystems::laoWindow, window);
    layouts.setOption(FileSystems::laoFollowWindow, window);
}

// part × 100000 / whole, within [0, 100000]; a whole of 0 counts as 1.
std::uint64_t third(std::uint64_t part, std::uint64_t whole)
{
    const std::uint64_t divisor = whole == 0 ? 1 : whole;
    const auto value = static_cast<unsigned __int128>(std::min(part, divisor)) * KelvaneImpl::kFileSystemProgressThird /
                       divisor;
    return static_cast<std::uint64_t>(value);
}

} // namespace

KelvaneImpl::KelvaneImpl(Devices::DeviceManager* manager)
    : m_analyzer(std::make_unique<ContentRecognition::ContentAnalyzer>()),
      m_deviceManager(manager ? manager : Devices::createDeviceManager()),
      m_ownsDeviceManager(manager == nullptr),
      m_clock(&Utils::getMonotonicMilliseconds)
{
    std::set<std::uint32_t> known;
    for (std::uint32_t i = 0; i < m_analyzer->getContentTypeCount(); ++i) {
        const ContentRecognition::ContentType* type = m_analyzer->getContentType(i);
        for (std::uint32_t j = 0; j < type->getFileTypeCount(); ++j)
            known.insert(type->getFileType(j));
    }
    m_knownFileTypes.assign(known.begin(), known.end());
    m_enabledFileTypes = known;
}

KelvaneImpl::~KelvaneImpl()
{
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
    m_range.sectorBegin = begin;
    m_range.sectorEnd = end;
    return Utils::resOK;
}

Utils::Result KelvaneImpl::setBlockRange(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end)
{
    if (isScanning())
        return Utils::resBusy;
    const bool whole = begin == 0 && end == 0;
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
    m_readCacheParameter.store(value);
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (m_readCache)
        m_readCache->setReadCacheParameter(std::bit_cast<std::uint32_t>(value));
    return Utils::resOK;
}

Utils::Result KelvaneImpl::pause()
{
    if (!isScanning())
        return Utils::resInactive;
    bool expected = false;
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
    m_cancelRequested.store(true);
    return Utils::resOK;
}

// ---- device references ----

std::vector<std::string> KelvaneImpl::noteIdentifiers(const ReferenceList& references)
{
    std::vector<std::string> noted;
    noted.reserve(references.size());
    for (const auto& reference : references) {
        const char* identifier = reference->getIdentifier();
        noted.emplace_back(identifier ? identifier : "");
    }
    return noted;
}

template <class DeviceT>
void KelvaneImpl::rebindReferences(ReferenceList& references, std::vector<std::string> noted, std::uint32_t count,
                                   const std::function<DeviceT*(std::uint32_t)>& listed,
                                   DeviceT* DeviceReference::*slot)
{
    std::vector<bool> bound(references.size(), false);
    for (std::uint32_t index = 0; index < count; ++index) {
        DeviceT* device = listed(index);
        if (!device)
            continue;
        const char* text = device->getIdentifier();
        const std::string identifier = text ? text : "";
        std::size_t match = 0;
        while (match < references.size() && (bound[match] || noted[match] != identifier))
            ++match;
        if (match == references.size()) {
            references.push_back(std::make_unique<DeviceReference>(this, nullptr, nullptr, nullptr));
            noted.push_back(identifier);
            bound.push_back(false);
        }
        references[match].get()->*slot = device;
        bound[match] = true;
    }
    // References whose device is no longer listed point to deleted objects: drop them.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < references.size(); ++i)
        if (bound[i])
            references[kept++] = std::move(references[i]);
    references.resize(kept);
}

Utils::Result KelvaneImpl::refreshDevices()
{
    if (isScanning())
        return Utils::resBusy;
    // The identifier texts belong to the device objects, which the refresh deletes.
    std::vector<std::string> logical = noteIdentifiers(m_logical);
    std::vector<std::string> physical = noteIdentifiers(m_physical);
    std::vector<std::string> virtualDevices = noteIdentifiers(m_virtual);
    const Utils::Result result = m_deviceManager->refresh();
    if (result != Utils::resOK)
        return result;
    Devices::DeviceManager& manager = *m_deviceManager;
    rebindReferences<Devices::LogicalDevice>(
        m_logical, std::move(logical), manager.getLogicalDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getLogicalDevice(i); }, &DeviceReference::m_logical);
    rebindReferences<Devices::PhysicalDevice>(
        m_physical, std::move(physical), manager.getPhysicalDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getPhysicalDevice(i); }, &DeviceReference::m_physical);
    rebindReferences<Devices::VirtualDevice>(
        m_virtual, std::move(virtualDevices), manager.getVirtualDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getVirtualDevice(i); }, &DeviceReference::m_virtual);
    return Utils::resOK;
}

Utils::Result KelvaneImpl::refreshImageDevices()
{
    if (isScanning())
        return Utils::resBusy;
    Devices::DeviceManager& manager = *m_deviceManager;
    rebindReferences<Devices::VirtualDevice>(
        m_virtual, noteIdentifiers(m_virtual), manager.getVirtualDeviceCount(),
        [&manager](std::uint32_t i) { return manager.getVirtualDevice(i); }, &DeviceReference::m_virtual);
    return Utils::resOK;
}

DeviceReference* KelvaneImpl::getLogicalDevice(std::uint32_t index) const
{
    return index < m_logical.size() ? m_logical[index].get() : nullptr;
}

DeviceReference* KelvaneImpl::getPhysicalDevice(std::uint32_t index) const
{
    return index < m_physical.size() ? m_physical[index].get() : nullptr;
}

DeviceReference* KelvaneImpl::getVirtualDevice(std::uint32_t index) const
{
    return index < m_virtual.size() ? m_virtual[index].get() : nullptr;
}

DeviceReference* KelvaneImpl::findReference(const ReferenceList& references, const char* identifier)
{
    if (!identifier)
        return nullptr;
    for (const auto& reference : references) {
        const char* own = reference->getIdentifier();
        if (own && std::strcmp(own, identifier) == 0)
            return reference.get();
    }
    return nullptr;
}

DeviceReference* KelvaneImpl::findLogicalDevice(const char* identifier) const
{
    return findReference(m_logical, identifier);
}

DeviceReference* KelvaneImpl::findPhysicalDevice(const char* identifier) const
{
    return findReference(m_physical, identifier);
}

DeviceReference* KelvaneImpl::findVirtualDevice(const char* identifier) const
{
    return findReference(m_virtual, identifier);
}

Utils::Result KelvaneImpl::addVirtualDevice(const std::string& path, std::uint32_t blockSize,
                                            std::uint64_t startOffset, std::uint64_t endOffset)
{
    if (isScanning())
        return Utils::resBusy;
    return m_deviceManager->addVirtualDevice(path.c_str(), startOffset, endOffset, blockSize);
}

Utils::Result KelvaneImpl::removeVirtualDevice(const std::string& identifier)
{
    if (isScanning())
        return Utils::resBusy;
    const auto found = std::find_if(m_virtual.begin(), m_virtual.end(), [&identifier](const auto& reference) {
        const char* own = reference->getIdentifier();
        return own && identifier == own;
    });
    if (found == m_virtual.end())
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
    ReaderReturn deviceReader{*device};
    const Utils::Result opened = device->openReader(deviceReader.reader);
    if (opened != Utils::resOK || !deviceReader.reader) {
        deviceReader.reader = nullptr;
        return opened != Utils::resOK ? opened : Utils::resInternalError;
    }
    DeviceUtils::BlockReaderCache cache(*deviceReader.reader, kScanChunkSize);
    if (cache.getInitResult() != Utils::resOK)
        return cache.getInitResult();
    cache.setMemoryLimit(m_cacheSize);
    cache.setReadCacheParameter(std::bit_cast<std::uint32_t>(m_readCacheParameter.load()));
    std::uint32_t likelyFound = 0;
    std::uint32_t unlikelyFound = 0;
    Utils::Result result = Utils::resOK;
    {
        DeviceUtils::BlockReaderCacheView view(cache);
        FileSystems::LayoutAnalyzer layouts = FileSystems::createLayoutAnalyzer(&view);
        setLayoutOptions(layouts, 0, 1);
        result = layouts.start();
        while (result == Utils::resOK && layouts.getState() == 1)
            result = layouts.step();
        if (result == Utils::resOK) {
            for (std::uint32_t i = 0; i < layouts.getLayoutCount(); ++i)
                ++(layouts.layout(i).score >= 0.999f ? likelyFound : unlikelyFound);
        }
        layouts.reset();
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
    if (!reference->isReady())
        return Utils::resNotReady;
    ScanRange range = m_range;
    if (!range.resolve(reference->getBlockSize(), reference->getBlockCount()))
        return Utils::resInvalidConfiguration;
    Devices::Device* device = reference->getDevice();
    if (!device)
        return Utils::resInternalError;
    // Out-of-range file-system settings are refused before anything is opened or reported.
    if (m_fileSystemScan != 0 &&
        (!isValidLevelOrOption(m_fileSystemScanLevel) || !isValidLevelOrOption(m_fileSystemOption)))
        return Utils::resInvalidConfiguration;
    const Utils::Result result = runScan(*device, range);
    // The next scan starts from the defaults unless the ranges are set again.
    m_range = ScanRange();
    m_pauseRequested.store(false);
    m_cancelRequested.store(false);
    return result;
}

Utils::Result KelvaneImpl::runScan(Devices::Device& device, ScanRange range)
{
    ReaderReturn deviceReader{device};
    const Utils::Result opened = device.openReader(deviceReader.reader);
    if (opened != Utils::resOK || !deviceReader.reader) {
        deviceReader.reader = nullptr;
        return opened != Utils::resOK ? opened : Utils::resInternalError;
    }
    m_pauseRequested.store(false);
    m_cancelRequested.store(false);

    std::unique_ptr<Utils::SubsetBlockReader> subset;
    Utils::BlockReader* reader = deviceReader.reader;
    m_baseOffset = 0;
    if (range.useBlockRange) {
        subset = std::make_unique<Utils::SubsetBlockReader>(*reader, range.virtualBlockSize, range.beginBlock,
                                                            range.endBlock);
        m_baseOffset = range.beginBlock * deviceReader.reader->getBlockSize();
        reader = subset.get();
    }
    m_readBlockSize = reader->getBlockSize();
    const std::uint64_t blockCount = reader->getBlockCount();
    const std::uint64_t readableBytes = blockCount * m_readBlockSize;
    m_readableEnd = m_baseOffset + readableBytes;

    m_defects = std::make_unique<DefectRecord>();
    auto cache = std::make_unique<DeviceUtils::BlockReaderCache>(*reader, kScanChunkSize);
    if (cache->getInitResult() != Utils::resOK) {
        KV_LOG(kLogTag, Log::kError) << "Read cache refused the device: " << Utils::resultName(cache->getInitResult());
        return cache->getInitResult();
    }
    cache->setMemoryLimit(m_cacheSize);
    cache->setReadCacheParameter(std::bit_cast<std::uint32_t>(m_readCacheParameter.load()));
    cache->useMaximumReadAhead();
    // A content scan reads in one sweep and needs only a few recent chunks, plus those of
    // found files the writer has still to copy; the file-system scan comes back to its
    // tables and directories, which the whole budget keeps.
    const std::uint64_t readAheadBytes = std::uint64_t{cache->getReadAhead()} * cache->getChunkSize();
    if (m_fileSystemScan == 0)
        cache->setWorkingSet(static_cast<std::uint32_t>(readAheadBytes + kScanTrailBytes));
    // The cache holds the writer's lag, the read-ahead, and a file measured ahead of the
    // scan position, which a read-ahead's worth stands for.
    const std::uint64_t budget = cache->getMemoryLimit();
    m_writerLagLimit = std::max<std::uint64_t>(budget > 2 * readAheadBytes + kScanTrailBytes
                                                   ? budget - 2 * readAheadBytes - kScanTrailBytes
                                                   : 0,
                                               cache->getChunkSize());
    cache->setReadCompletionHandler(this);
    cache->setDefectHandler(this);
    {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        m_readCache = cache.get();
    }
    m_scanning.store(true);

    Utils::Result result = Utils::resOK;
    try {
        try {
            m_writer = std::make_unique<WriterThread>(*cache, m_baseOffset, readableBytes, m_defects.get());
        } catch (const std::system_error& error) {
            KV_LOG(kLogTag, Log::kError) << "Scan not started: " << error.what();
            {
                std::lock_guard<std::mutex> guard(m_cacheMutex);
                m_readCache = nullptr;
            }
            cache.reset();
            m_scanning.store(false);
            return Utils::resInternalError;
        }
        m_bytesQueued = 0;
        m_bytesWritten = 0;
        {
            DeviceUtils::BlockReaderCacheView view(*cache);
            result = m_fileSystemScan != 0 ? scanFileSystem(view) : scanContent(view, blockCount, range);
            // The analyzer reads through the view: it lets go of it before the view goes.
            m_analyzer->stop();
        }
        waitForWriter();
    } catch (...) {
        m_analyzer->stop();
        m_writer.reset();
        {
            std::lock_guard<std::mutex> guard(m_cacheMutex);
            m_readCache = nullptr;
        }
        m_scanning.store(false);
        throw;
    }
    m_writer->stop();
    m_writer.reset();
    {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        m_readCache = nullptr;
    }
    // Destroying the cache joins its read-ahead thread, which may still be inside one of
    // the handlers: the scanning state ends only after that.
    cache.reset();
    m_scanning.store(false);
    return result;
}

void KelvaneImpl::waitForWriter()
{
    if (m_cancelRequested.load())
        m_writer->requestStop();
    // Each turn waits on the result queue itself, so a finished file is handed on the
    // moment it comes back and the last one ends the wait at once.
    while (m_writer->getPendingCount() > 0) {
        processWriterResults(kDrainStepMilliseconds);
        if (m_cancelRequested.load())
            m_writer->requestStop();
    }
}

void KelvaneImpl::processWriterResults(std::uint32_t waitMilliseconds)
{
    if (!m_writer)
        return;
    RecoverableFile* rawFile = nullptr;
    FileWriter* rawWriter = nullptr;
    bool failed = false;
    for (std::uint32_t wait = waitMilliseconds; m_writer->getResult(rawFile, rawWriter, failed, wait); wait = 0) {
        std::unique_ptr<RecoverableFile> file(rawFile);
        std::unique_ptr<FileWriter> writer(rawWriter);
        m_bytesWritten += file->getInfo().getSize();
        if (EventHandler* listener = m_listener.load()) {
            // The listener takes the writer. A file whose data runs cover less than its
            // size was written as far as they go: it is not complete.
            if (failed || !file->getInfo().isComplete())
                listener->onFileRecoveryCanceled(file.get(), writer.release());
            else
                listener->onFileRecoveryCompleted(file.get(), writer.release());
        }
        reportProgress();
    }
}

// ---- progress ----

void KelvaneImpl::answered(bool answer)
{
    if (!answer && isScanning())
        m_cancelRequested.store(true);
}

void KelvaneImpl::resetProgressCounters()
{
    Threads::ScopedLock lock(m_lock);
    m_startTime = now();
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
    reportProgressNow(false);
}

void KelvaneImpl::reportProgressNow(bool force)
{
    std::uint64_t currentRate = 0;
    std::uint64_t averageRate = 0;
    {
        Threads::ScopedLock lock(m_lock);
        const std::uint64_t time = now();
        const std::uint64_t sinceReport = time >= m_lastReportTime ? time - m_lastReportTime : 0;
        if (!force && sinceReport <= kReportIntervalMilliseconds)
            return;
        averageRate = perSecond(m_totalBytesRead, time >= m_startTime ? time - m_startTime : 0);
        currentRate = perSecond(m_intervalBytesRead, sinceReport);
        m_intervalBytesRead = 0;
        m_lastReportTime = time;
    }
    if (EventHandler* listener = m_listener.load())
        answered(listener->onProgress(m_progressDone, m_progressTotal, currentRate, averageRate));
}

bool KelvaneImpl::onReadCompleted(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    {
        Threads::ScopedLock lock(m_lock);
        const std::uint64_t bytes = std::uint64_t{blockCount} * m_readBlockSize;
        m_totalBytesRead += bytes;
        m_intervalBytesRead += bytes;
    }
    if (EventHandler* listener = m_listener.load())
        answered(listener->onPosition(firstBlock, blockCount));
    return true;
}

bool KelvaneImpl::onDefect(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    // Called on the read-ahead thread while the record exists: the cache, and with it
    // that thread, ends before the record is replaced.
    if (m_defects)
        m_defects->add(firstBlock, blockCount);
    if (EventHandler* listener = m_listener.load())
        answered(listener->onDefectiveBlocks(firstBlock, blockCount));
    return true;
}

// ---- content scan ----

void KelvaneImpl::enableContentTypes()
{
    for (std::uint32_t i = 0; i < m_analyzer->getContentTypeCount(); ++i) {
        ContentRecognition::ContentType* type = m_analyzer->getContentType(i);
        bool enabled = false;
        for (std::uint32_t j = 0; j < type->getFileTypeCount() && !enabled; ++j)
            enabled = isFileTypeEnabled(type->getFileType(j));
        type->setEnabled(enabled);
    }
}

Utils::Result KelvaneImpl::scanContent(Utils::DataView& view, std::uint64_t blockCount, const ScanRange& range)
{
    if (!m_analyzer->isActive()) {
        m_analyzer->setOverlapping(m_contentOverlapping);
        // A cancel reaches the recognizers inside a block, not only between blocks.
        m_analyzer->setCancelFlag(&m_cancelRequested);
    }
    enableContentTypes();
    // The run covers the device's own blocks; the view's extent is rounded up to whole
    // chunks, and the zeros past the device's end hold no files.
    const Utils::Result started = m_analyzer->start(view, blockCount, range.sectorBegin, range.sectorEnd);
    if (started != Utils::resOK)
        return started;
    resetProgressCounters();
    m_writer->limitUsableSlots();

    const std::uint64_t unitSize = view.getUnitSize();
    const std::uint64_t total = unitSize * blockCount;
    // Progress, pause and the writer's results are looked at once per slice of blocks (a
    // chunk of the read cache), not once per block: per block they cost more than the
    // analysis of a quiet block. Finds are still handed on after every block.
    const std::uint64_t sliceBlocks =
        std::max<std::uint64_t>(unitSize == 0 ? 1 : view.getChunkSize() / unitSize, 1);
    ContentRecognition::FoundContent found;
    while (m_analyzer->getPosition() < m_analyzer->getBlockCount() && !m_cancelRequested.load()) {
        setProgress(unitSize * m_analyzer->getPosition(), total);
        if (m_pauseRequested.load()) {
            processWriterResults(kPauseStepMilliseconds);
            continue;
        }
        waitForWriterLag(unitSize * m_analyzer->getPosition());
        keepChunksInUse(unitSize * m_analyzer->getPosition());
        const std::uint64_t sliceEnd = std::min(m_analyzer->getPosition() + sliceBlocks, m_analyzer->getBlockCount());
        while (m_analyzer->getPosition() < sliceEnd && !m_cancelRequested.load()) {
            const Utils::Result stepped = m_analyzer->step();
            if (stepped != Utils::resOK)
                return stepped;
            while (m_analyzer->popFound(found)) {
                if (!isFileTypeEnabled(found.fileType)) {
                    KV_LOG(kLogTag, Log::kDebug) << "Ignoring file of type "
                                                 << FileInf::getFileTypeName(found.fileType) << " - not enabled";
                    continue;
                }
                if (m_cancelRequested.load() || !m_listener.load())
                    continue;
                reportContentFile(found);
            }
        }
        processWriterResults();
        if (m_analyzer->getPosition() >= m_analyzer->getBlockCount()) {
            // The final report always goes out and shows the whole device done.
            m_progressDone = unitSize * m_analyzer->getPosition();
            m_progressTotal = total;
            reportProgressNow(true);
        }
    }
    return m_cancelRequested.load() ? Utils::resCancelled : Utils::resOK;
}

// Where in the cache the oldest file the writer has still to copy starts; the maximum when
// the writer is idle.
std::uint64_t KelvaneImpl::oldestPendingInCache() const
{
    const std::uint64_t pending = m_writer->getOldestPendingOffset();
    if (pending == std::numeric_limits<std::uint64_t>::max())
        return pending;
    return pending < m_baseOffset ? 0 : pending - m_baseOffset;
}

// When the writer falls further behind than the cache can keep, the scan waits for it:
// otherwise the cache drops the files the writer has still to copy, and every one of them
// is read from the device a second time, which on a card costs far more than the wait.
// A single file larger than the cache is still read twice.
void KelvaneImpl::waitForWriterLag(std::uint64_t scanOffset)
{
    for (;;) {
        const std::uint64_t pending = oldestPendingInCache();
        if (m_cancelRequested.load() || pending >= scanOffset || scanOffset - pending <= m_writerLagLimit)
            return;
        processWriterResults(kDrainStepMilliseconds);
    }
}

// The read cache may reuse the buffers of chunks behind the scan, but not those of a
// found file the writer has yet to copy (it would read the file from the device again),
// nor the chunk before the scan position, which a recognizer may look back into.
void KelvaneImpl::keepChunksInUse(std::uint64_t scanOffset)
{
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (!m_readCache)
        return;
    const std::uint64_t behind = scanOffset - std::min<std::uint64_t>(scanOffset, m_readCache->getChunkSize());
    m_readCache->setRecycleFloor(std::min(behind, oldestPendingInCache()));
}

void KelvaneImpl::reportContentFile(const ContentRecognition::FoundContent& found)
{
    if (found.end < found.start)
        return;
    const std::uint64_t size = found.end - found.start;
    auto info = std::make_unique<RecoverableFileInfo>(found.fileType, size);
    info->setDeviceOffset(found.start + m_baseOffset);
    auto file = std::make_unique<RecoverableFile>(std::move(info));
    EventHandler* listener = m_listener.load();
    if (!listener)
        return;
    FileWriter* handedOut = nullptr;
    const bool answer = listener->onFileRecoverable(file.get(), handedOut);
    std::unique_ptr<FileWriter> writer(handedOut);
    answered(answer);
    if (!answer || !writer)
        return;
    const std::vector<WriterExtent> extents{{found.start + m_baseOffset, size}};
    m_bytesQueued += size;
    // A blocking add could wait for a slot while the writer thread waits for room in
    // the result queue, which only this thread empties: offer the job and collect
    // results until it is taken.
    while (!m_writer->tryAddJob(extents, file.get(), writer.get()))
        processWriterResults();
    file.release();
    writer.release();
}

// ---- file-system scan ----

void KelvaneImpl::waitWhilePaused()
{
    while (m_pauseRequested.load() && !m_cancelRequested.load()) {
        Utils::sleepMilliseconds(kPauseStepMilliseconds);
        processWriterResults();
    }
}

Utils::Result KelvaneImpl::scanFileSystem(Utils::DataView& view)
{
    resetProgressCounters();
    constexpr std::uint64_t kTotal = 3 * kFileSystemProgressThird;
    // The listener learns the scale at once.
    m_progressDone = 0;
    m_progressTotal = kTotal;
    reportProgressNow(true);
    if (!isValidLevelOrOption(m_fileSystemScanLevel) || !isValidLevelOrOption(m_fileSystemOption))
        return Utils::resInvalidConfiguration;

    FileSystems::LayoutAnalyzer layouts = FileSystems::createLayoutAnalyzer(&view);
    static constexpr std::uint64_t kWindows[] = {1, 4096, 0};
    setLayoutOptions(layouts, m_fileSystemScanLevel, kWindows[m_fileSystemScanLevel]);
    Utils::Result result = layouts.start();
    if (result != Utils::resOK)
        return result;
    while (layouts.getState() == 1) {
        if (m_pauseRequested.load()) {
            waitWhilePaused();
            continue;
        }
        result = layouts.step();
        if (m_cancelRequested.load())
            return Utils::resCancelled;
        if (result != Utils::resOK)
            return result;
        setProgress(third(layouts.getPosition(), layouts.getSectorCount()), kTotal);
    }
    KV_LOG(kLogTag, Log::kInfo) << "File-system scan: " << layouts.getLayoutCount() << " layouts";
    if (layouts.getLayoutCount() == 0) {
        // No readable FAT volume: the scan ends with the layout search.
        m_progressDone = kFileSystemProgressThird;
        reportProgressNow(true);
        return Utils::resOK;
    }

    FileSystems::VolumeAnalyzer volumes = FileSystems::createVolumeAnalyzer(&view);
    // Scanner flags: read the data areas for directories, use the directory sectors the
    // layout search found, the extended scan.
    static constexpr std::uint64_t kScannerFlags[3][3] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}};
    for (std::uint32_t flag = 0; flag < 3; ++flag)
        volumes.setOption(flag, kScannerFlags[m_fileSystemOption][flag]);
    result = volumes.addLayouts(layouts);
    if (result == Utils::resOK)
        result = volumes.start();
    if (result != Utils::resOK)
        return result;
    while (volumes.getState() == 1) {
        if (m_pauseRequested.load()) {
            waitWhilePaused();
            continue;
        }
        result = volumes.step();
        if (m_cancelRequested.load())
            return Utils::resCancelled;
        if (result != Utils::resOK)
            return result;
        setProgress(kFileSystemProgressThird + third(volumes.getPosition(), volumes.getEnd()), kTotal);
    }

    FileSystemWalk walk(m_onlyDeletedFiles);
    for (std::uint32_t i = 0; i < volumes.getVolumeCount(); ++i)
        if (const FileSystems::VolumeImpl* volume = volumes.volume(i).impl())
            walk.addVolume(*volume);
    std::uint64_t totalSize = walk.getTotalSize();
    KV_LOG(kLogTag, Log::kInfo) << "File-system scan: " << volumes.getVolumeCount() << " volumes, "
                                << walk.getOrder().size() << " files, " << totalSize << " bytes";
    const std::uint64_t writtenBefore = m_bytesWritten;
    const auto written = [&] { return m_bytesWritten - writtenBefore; };
    for (const auto& [key, entry] : walk.getOrder()) {
        if (m_cancelRequested.load())
            break;
        if (!reportFileSystemFile(*entry.volume, *entry.file))
            totalSize -= std::min(totalSize, entry.file->size);
        while (m_writer->getPendingCount() > kMaxPendingFileSystemJobs && !m_cancelRequested.load())
            processWriterResults(kDrainStepMilliseconds);
        waitWhilePaused();
        setProgress(2 * kFileSystemProgressThird + third(written(), totalSize), kTotal);
    }
    if (m_cancelRequested.load())
        return Utils::resCancelled;
    // Every queued file comes back before the final report, which always goes out.
    while (m_writer->getPendingCount() > 0 && !m_cancelRequested.load())
        processWriterResults(kDrainStepMilliseconds);
    if (m_cancelRequested.load())
        return Utils::resCancelled;
    m_progressDone = kTotal;
    m_progressTotal = kTotal;
    reportProgressNow(true);
    return Utils::resOK;
}

bool KelvaneImpl::reportFileSystemFile(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file)
{
    EventHandler* listener = m_listener.load();
    if ((m_onlyDeletedFiles && !file.deleted) || !listener)
        return false;
    auto info = std::make_unique<RecoverableFileInfo>(FileSystems::getFileSystemKindName(volume.layout.kind), file.size,
                                                      sanitizeMediumName(file.name),
                                                      FileSystemWalk::buildPath(file), file.deleted,
                                                      volume.layout.start);
    // Computed before the listener is asked, so that it knows how much will come.
    const std::vector<WriterExtent> extents = FileSystemWalk::buildExtents(volume, file, m_baseOffset, m_readableEnd);
    std::uint64_t covered = 0;
    for (const WriterExtent& extent : extents)
        covered += extent.length;
    info->setRecoverableSize(covered);
    info->setDeviceOffset(extents.empty() ? m_baseOffset : extents.front().offset);
    auto handle = std::make_unique<RecoverableFile>(std::move(info));

    FileWriter* handedOut = nullptr;
    const bool answer = listener->onFileRecoverable(handle.get(), handedOut);
    std::unique_ptr<FileWriter> writer(handedOut);
    answered(answer);
    if (!answer || !writer)
        return false;
    if (m_cancelRequested.load())
        return false;
    // A blocking add could wait for a slot while the writer thread waits for room in the
    // result queue, which only this thread empties.
    while (!m_writer->tryAddJob(extents, handle.get(), writer.get())) {
        reportProgress();
        processWriterResults();
        if (m_cancelRequested.load())
            return false;
    }
    handle.release();
    writer.release();
    m_bytesQueued += file.size;
    return true;
}

} // namespace KV
