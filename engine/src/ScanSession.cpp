#include "engine/src/ScanSession.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/LogEntry.h"
#include "engine/src/EventHandler.h"
#include "engine/src/FileWriter.h"
#include "engine/src/FindChecks.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/ScanContext.h"
#include "engine/src/ScanRange.h"
#include "engine/src/SubsetBlockReader.h"
#include "engine/src/WriterThread.h"

#include <algorithm>
#include <bit>
#include <system_error>

namespace KV {

namespace {

// The engine's log tag: the run's lines read as the engine's.
constexpr const char* kLogTag = "src/KelvaneImpl";

} // namespace

ScanSession::ScanSession(PublishedScan& published) : m_published(published) {}

ScanSession::~ScanSession()
{
    // With every job taken back the thread is only woken and joined; with results still
    // out (a run left by an exception) its destructor empties them while it ends.
    if (m_writer && m_writer->getPendingCount() == 0)
        m_writer->stop();
    m_writer.reset();
    // The checks' workers read through the cache: they end before it.
    m_checks.reset();
    m_published.withdrawCache();
    // Destroying the cache joins its read-ahead thread, which may still be inside one of
    // the handlers: the scanning state ends only after that.
    m_cache.reset();
    m_published.endScanning();
}

Utils::Result ScanSession::openReader(Devices::Device& device, const ScanRange& range)
{
    m_lease = std::make_unique<DeviceReaderLease>(device);
    const Utils::Result opened = m_lease->open();
    if (opened != Utils::resOK)
        return opened;
    m_reader = m_lease->get();
    if (range.useBlockRange) {
        m_subset = std::make_unique<Utils::SubsetBlockReader>(*m_reader, range.virtualBlockSize, range.beginBlock,
                                                              range.endBlock);
        m_baseOffset = range.beginBlock * m_reader->getBlockSize();
        m_reader = m_subset.get();
    }
    m_readBlockSize = m_reader->getBlockSize();
    m_blockCount = m_reader->getBlockCount();
    m_readableEnd = m_baseOffset + m_blockCount * m_readBlockSize;
    return Utils::resOK;
}

Utils::Result ScanSession::start(const CacheSettings& settings, DeviceUtils::ReadCompletionHandler& reads,
                                 DeviceUtils::DefectHandler& defects, const std::atomic<bool>* checkStop)
{
    m_defectHandler = &defects;
    m_cache = std::make_unique<DeviceUtils::BlockReaderCache>(*m_reader, kScanChunkSize);
    if (m_cache->getInitResult() != Utils::resOK) {
        const Utils::Result refused = m_cache->getInitResult();
        KV_LOG(kLogTag, Log::kError) << "Read cache refused the device: " << Utils::resultName(refused);
        return refused;
    }
    configureCache(settings);
    m_cache->setReadCompletionHandler(&reads);
    m_cache->setDefectHandler(this);
    m_published.publish(*m_cache);
    try {
        m_writer = std::make_unique<WriterThread>(*m_cache, m_baseOffset, m_blockCount * m_readBlockSize, &m_defects);
        m_checks = std::make_unique<FindChecks>(*m_cache, m_baseOffset, m_blockCount * m_readBlockSize,
                                                ContentRecognition::CheckPool::workersForThisMachine(), checkStop);
    } catch (const std::system_error& error) {
        KV_LOG(kLogTag, Log::kError) << "Scan not started: " << error.what();
        return Utils::resInternalError;
    }
    return Utils::resOK;
}

void ScanSession::configureCache(const CacheSettings& settings)
{
    m_cache->setMemoryLimit(settings.memoryLimit);
    m_cache->setReadCacheParameter(std::bit_cast<std::uint32_t>(settings.readCacheParameter));
    m_cache->useMaximumReadAhead();
    // A content scan reads in one sweep and needs only a few recent chunks, plus those of
    // found files the writer has still to copy; the file-system scan comes back to its
    // tables and directories, which the whole budget keeps.
    const std::uint64_t readAheadBytes = std::uint64_t{m_cache->getReadAhead()} * m_cache->getChunkSize();
    if (settings.contentScan) {
        m_cache->setWorkingSet(static_cast<std::uint32_t>(readAheadBytes + kScanTrailBytes));
    } else {
        // Read-ahead queued while the budget is full takes the buffers of idle chunks, not
        // memory beyond the budget.
        m_cache->setWorkingSet(m_cache->getMemoryLimit());
        // The rebuild reads on faster than chunks are read: it waits whole reads.
        m_cache->setSpinBeforeSleep(false);
    }
    // The cache holds the writer's lag, the read-ahead, and a file measured ahead of the
    // scan position, which a read-ahead's worth stands for.
    const std::uint64_t budget = m_cache->getMemoryLimit();
    m_writerLagLimit = std::max<std::uint64_t>(budget > 2 * readAheadBytes + kScanTrailBytes
                                                   ? budget - 2 * readAheadBytes - kScanTrailBytes
                                                   : 0,
                                               m_cache->getChunkSize());
}

namespace {

// Hands a file whose bytes are all written, and whose verdict is in, to the listener.
void handCompleted(ScanContext& context, std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer)
{
    if (EventHandler* listener = context.getListener())
        listener->onFileRecoveryCompleted(file.get(), writer.release());
}

} // namespace

void ScanSession::processWriterResults(std::uint32_t waitMilliseconds, ScanContext& context, std::uint32_t gather)
{
    if (!m_writer)
        return;
    const FindChecks::Hand hand = [&context](std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer) {
        handCompleted(context, std::move(file), std::move(writer));
        context.reportProgress();
    };
    RecoverableFile* rawFile = nullptr;
    FileWriter* rawWriter = nullptr;
    bool failed = false;
    for (std::uint32_t wait = waitMilliseconds; m_writer->getResult(rawFile, rawWriter, failed, wait, gather);
         wait = 0, gather = 1) {
        std::unique_ptr<RecoverableFile> file(rawFile);
        std::unique_ptr<FileWriter> writer(rawWriter);
        m_bytesWritten += file->getInfo().getSize();
        // A file whose data runs cover less than its size was written as far as they go:
        // it is not complete. A file in doubt that was written whole comes as completed, so
        // that its bytes are kept; the listener reads its verdict from its record and never
        // shows or counts it as recovered. One whose verdict waits for its check comes once
        // the check has ended (its bytes are written, from where the check reads them).
        if (failed || !file->getInfo().isComplete()) {
            if (EventHandler* listener = context.getListener())
                listener->onFileRecoveryCanceled(file.get(), writer.release());
        } else if (file->getCheck() && file->getInfo().getVerdict().isPending()) {
            // What the waiting files hold stays bounded: the scan waits for a check here.
            while (m_checks->isFull() && !context.isCancelRequested())
                collectChecks(ScanContext::kDrainStepMilliseconds, context);
            m_checks->start(std::move(file), std::move(writer), hand);
            tellChecks(context);
        } else {
            handCompleted(context, std::move(file), std::move(writer));
        }
        context.reportProgress();
    }
    collectChecks(0, context);
}

std::size_t ScanSession::collectChecks(std::uint32_t waitMilliseconds, ScanContext& context)
{
    if (!m_checks)
        return 0;
    const std::size_t handed = m_checks->collect(
        [&context](std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer) {
            handCompleted(context, std::move(file), std::move(writer));
            context.reportProgress();
        },
        waitMilliseconds);
    tellChecks(context);
    return handed;
}

void ScanSession::tellChecks(ScanContext& context) const
{
    if (m_checks)
        context.setChecks(static_cast<std::uint32_t>(m_checks->getWaitingCount()), m_checks->getWaitingBytes(),
                          m_checks->getCheckedBytes(), m_readDone);
}

void ScanSession::waitForWriter(ScanContext& context)
{
    if (context.isCancelRequested())
        m_writer->requestStop();
    // Each turn waits on the result queue itself, so a finished file is handed on the
    // moment it comes back and the last one ends the wait at once.
    while (m_writer->getPendingCount() > 0) {
        processWriterResults(ScanContext::kDrainStepMilliseconds, context);
        if (context.isCancelRequested())
            m_writer->requestStop();
    }
    // Then the verdicts still to come; a cancel hands their files on not verified. The
    // medium's reading is over: only the checks are left.
    m_readDone = true;
    tellChecks(context);
    while (m_checks && m_checks->getWaitingCount() > 0) {
        if (context.isCancelRequested()) {
            m_checks->stop([&context](std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer) {
                handCompleted(context, std::move(file), std::move(writer));
            });
            tellChecks(context);
            break;
        }
        collectChecks(ScanContext::kDrainStepMilliseconds, context);
        // The listener hears of progress (and may answer with a stop) while checks run.
        context.reportProgress();
    }
}

std::size_t ScanSession::getFilesBeingChecked() const
{
    return m_checks ? m_checks->getWaitingCount() : 0;
}

std::uint64_t ScanSession::getBytesBeingChecked() const
{
    return m_checks ? m_checks->getWaitingBytes() : 0;
}

std::uint64_t ScanSession::getBytesChecked() const
{
    return m_checks ? m_checks->getCheckedBytes() : 0;
}

bool ScanSession::onDefect(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    // Called on the read-ahead thread, which ends with the cache, before the record. A
    // chunk read again meets its unreadable blocks again: each is told of once.
    for (const auto& [first, count] : m_defects.add(firstBlock, blockCount))
        if (!m_defectHandler->onDefect(first, static_cast<std::uint32_t>(count)))
            return false;
    return true;
}

} // namespace KV
