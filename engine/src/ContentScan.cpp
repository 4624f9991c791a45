#include "engine/src/ContentScan.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/DataView.h"
#include "core/src/LogEntry.h"
#include "engine/src/EventHandler.h"
#include "engine/src/FileWriter.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/ScanContext.h"
#include "engine/src/ScanRange.h"
#include "engine/src/ScanSession.h"
#include "engine/src/WriterThread.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/FileTypes.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace KV {

namespace {

// The engine's log tag: the scan's lines read as the engine's.
constexpr const char* kLogTag = "src/KelvaneImpl";

} // namespace

ContentScan::ContentScan(ContentRecognition::ContentAnalyzer& analyzer, ScanContext& context, ScanSession& session)
    : m_analyzer(analyzer), m_context(context), m_session(session)
{
}

ContentScan::~ContentScan()
{
    m_analyzer.stop();
}

void ContentScan::enableContentTypes()
{
    for (std::uint32_t i = 0; i < m_analyzer.getContentTypeCount(); ++i) {
        ContentRecognition::ContentType* type = m_analyzer.getContentType(i);
        bool enabled = false;
        for (std::uint32_t j = 0; j < type->getFileTypeCount() && !enabled; ++j)
            enabled = m_context.isFileTypeEnabled(type->getFileType(j));
        type->setEnabled(enabled);
    }
}

Utils::Result ContentScan::run(Utils::DataView& view, bool overlapping, const ScanRange& range)
{
    if (!m_analyzer.isActive()) {
        m_analyzer.setOverlapping(overlapping);
        // A cancel reaches the recognizers inside a block, not only between blocks.
        m_analyzer.setCancelFlag(m_context.getCancelFlag());
    }
    enableContentTypes();
    // The run covers the device's own blocks; the view's extent is rounded up to whole
    // chunks, and the zeros past the device's end hold no files.
    const std::uint64_t blockCount = m_session.getBlockCount();
    const Utils::Result started = m_analyzer.start(view, blockCount, range.sectorBegin, range.sectorEnd);
    if (started != Utils::resOK)
        return started;
    m_context.resetProgressCounters();
    m_session.getWriter()->limitUsableSlots();

    const std::uint64_t unitSize = view.getUnitSize();
    const std::uint64_t total = unitSize * blockCount;
    // Progress, pause and the writer's results are looked at once per slice of blocks (a
    // chunk of the read cache), not once per block: per block they cost more than the
    // analysis of a quiet block. Finds are still handed on after every block.
    const std::uint64_t sliceBlocks = std::max<std::uint64_t>(unitSize == 0 ? 1 : view.getChunkSize() / unitSize, 1);
    // A request to stop finding ends the reading between blocks; the engine then waits for
    // the writer to finish the files found (KelvaneImpl::runScan).
    const auto goesOn = [this] { return !m_context.isCancelRequested() && !m_context.isStopFindingRequested(); };
    while (m_analyzer.getPosition() < m_analyzer.getBlockCount() && goesOn()) {
        m_context.setProgress(unitSize * m_analyzer.getPosition(), total);
        if (m_context.isPauseRequested()) {
            m_session.processWriterResults(ScanContext::kPauseStepMilliseconds, m_context);
            continue;
        }
        waitForWriterLag(unitSize * m_analyzer.getPosition());
        keepChunksInUse(unitSize * m_analyzer.getPosition());
        const std::uint64_t sliceEnd = std::min(m_analyzer.getPosition() + sliceBlocks, m_analyzer.getBlockCount());
        while (m_analyzer.getPosition() < sliceEnd && goesOn()) {
            const Utils::Result stepped = m_analyzer.step();
            if (stepped != Utils::resOK) {
                // The files found before the failure are still saved.
                if (!m_context.isCancelRequested()) {
                    m_analyzer.releaseHeld();
                    reportFinds();
                }
                return stepped;
            }
            reportFinds();
        }
        m_session.processWriterResults(0, m_context);
        if (m_analyzer.getPosition() >= m_analyzer.getBlockCount()) {
            // The final report always goes out and shows the whole device done.
            m_context.reportProgressNow(unitSize * m_analyzer.getPosition(), total);
        }
    }
    // Finds still held for what might begin inside them are saved as measured when the
    // user stopped finding: what the scan found is never dropped.
    if (!m_context.isCancelRequested()) {
        m_analyzer.releaseHeld();
        reportFinds();
    }
    return m_context.isCancelRequested() || m_analyzer.getPosition() < m_analyzer.getBlockCount() ? Utils::resCancelled
                                                                                                  : Utils::resOK;
}

// Hands the analyzer's collectable finds, oldest first, to the listener.
void ContentScan::reportFinds()
{
    ContentRecognition::FoundContent found;
    while (m_analyzer.popFound(found)) {
        if (!m_context.isFileTypeEnabled(found.fileType)) {
            KV_LOG(kLogTag, Log::kDebug) << "Ignoring file of type " << FileInf::getFileTypeName(found.fileType)
                                         << " - not enabled";
            continue;
        }
        if (m_context.isCancelRequested() || !m_context.getListener())
            continue;
        reportContentFile(found);
    }
}

// Where in the cache the oldest file still to be copied starts: the writer's, or a find the
// analyzer holds (until nothing more can begin inside it); the maximum when there is none.
std::uint64_t ContentScan::oldestPendingInCache() const
{
    const std::uint64_t uncollected = m_analyzer.getOldestUncollected();
    const std::uint64_t pending = m_session.getWriter()->getOldestPendingOffset();
    if (pending == std::numeric_limits<std::uint64_t>::max())
        return uncollected;
    const std::uint64_t base = m_session.getBaseOffset();
    return std::min(uncollected, pending < base ? 0 : pending - base);
}

// When the writer falls further behind than the cache can keep, the scan waits for it:
// otherwise the cache drops the files the writer has still to copy, and every one of them
// is read from the device a second time, which on a card costs far more than the wait.
// A single file larger than the cache is still read twice.
void ContentScan::waitForWriterLag(std::uint64_t scanOffset)
{
    for (;;) {
        const std::uint64_t pending = oldestPendingInCache();
        if (m_context.isCancelRequested() || pending >= scanOffset ||
            scanOffset - pending <= m_session.getWriterLagLimit())
            return;
        m_session.processWriterResults(ScanContext::kDrainStepMilliseconds, m_context);
    }
}

// The read cache may reuse the buffers of chunks behind the scan, but not those of a
// found file the writer has yet to copy (it would read the file from the device again),
// nor the chunk before the scan position, which a recognizer may look back into.
void ContentScan::keepChunksInUse(std::uint64_t scanOffset)
{
    m_session.withPublishedCache([&](DeviceUtils::BlockReaderCache& cache) {
        const std::uint64_t behind = scanOffset - std::min<std::uint64_t>(scanOffset, cache.getChunkSize());
        cache.setRecycleFloor(std::min(behind, oldestPendingInCache()));
    });
}

void ContentScan::reportContentFile(const ContentRecognition::FoundContent& found)
{
    if (found.end < found.start)
        return;
    const std::uint64_t size = found.end - found.start;
    const std::uint64_t base = m_session.getBaseOffset();
    auto info = std::make_unique<RecoverableFileInfo>(found.fileType, size);
    info->setDeviceOffset(found.start + base);
    info->setVerdict(found.verdict);
    auto file = std::make_unique<RecoverableFile>(std::move(info));
    // Its check runs once its bytes are copied.
    if (found.verdict.isPending()) {
        if (found.check)
            file->setCheck(std::make_unique<FindCheck>(FindCheck::ofContent(*found.check, found.checkedBytes)));
        else
            file->getInfoToSettle().setVerdict(found.verdict.before());
    }
    EventHandler* listener = m_context.getListener();
    if (!listener)
        return;
    FileWriter* handedOut = nullptr;
    const bool answer = listener->onFileRecoverable(file.get(), handedOut);
    std::unique_ptr<FileWriter> writer(handedOut);
    m_context.answered(answer);
    if (!answer || !writer)
        return;
    const std::vector<WriterExtent> extents{{found.start + base, size}};
    // A blocking add could wait for a slot while the writer thread waits for room in
    // the result queue, which only this thread empties: offer the job and collect
    // results until it is taken.
    while (!m_session.getWriter()->tryAddJob(extents, file.get(), writer.get())) {
        m_session.processWriterResults(0, m_context);
        // A cancel waits for no slot: the writer ends with the file in hand instead of
        // taking the next, and this file, which it never took, is dropped.
        if (m_context.isCancelRequested()) {
            m_session.getWriter()->requestStop();
            listener->onFileRecoveryCanceled(file.get(), writer.release());
            return;
        }
    }
    file.release();
    writer.release();
}

} // namespace KV
