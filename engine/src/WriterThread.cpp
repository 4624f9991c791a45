#include "engine/src/WriterThread.h"

#include "core/src/BlockReaderCacheView.h"
#include "core/src/LogEntry.h"
#include "core/src/Time.h"
#include "engine/src/DefectRecord.h"
#include "engine/src/FileWriter.h"
#include "engine/src/RecoverableFile.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace KV {

namespace {
constexpr const char* kLogTag = "src/WriterThread";
}

WriterThread::WriterThread(DeviceUtils::BlockReaderCache& cache, std::uint64_t baseOffset,
                           std::uint64_t readableBytes, const DefectRecord* defects)
    : m_cache(cache),
      m_baseOffset(baseOffset),
      m_readableBytes(readableBytes),
      m_defects(defects),
      m_jobs(kJobQueueCapacity),
      m_results(kResultQueueCapacity)
{
    m_copyOffered = cache.getReader().getFileSpan(m_sourceDescriptor, m_sourceOffset, m_sourceLength) &&
        m_sourceDescriptor >= 0;
    // Without its thread no job would ever come back.
    if (!start())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the writer thread");
}

WriterThread::~WriterThread()
{
    requestStop();
    // After the stop the thread moves every queued job to the result queue, which may be
    // full: keep emptying it until the thread has ended.
    while (isRunning()) {
        for (auto result = m_results.tryPop(0); result.first; result = m_results.tryPop(0))
            deleteJob(result.second);
        Utils::sleepMilliseconds(1);
    }
    wait();
    for (auto result = m_results.tryPop(0); result.first; result = m_results.tryPop(0))
        deleteJob(result.second);
    for (auto job = m_jobs.tryPop(0); job.first; job = m_jobs.tryPop(0))
        deleteJob(job.second);
}

void WriterThread::deleteJob(WriterJob& job)
{
    delete job.writer;
    delete job.file;
    job.writer = nullptr;
    job.file = nullptr;
}

std::uint64_t WriterThread::lowestOffset(const std::vector<WriterExtent>& extents)
{
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    for (const WriterExtent& extent : extents)
        if (extent.length != 0)
            lowest = std::min(lowest, extent.offset);
    return lowest;
}

std::uint64_t WriterThread::getOldestPendingOffset() const
{
    if (m_pendingOffsets.empty())
        return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t oldest = m_pendingOffsets.front();
    if (m_copyJob.load(std::memory_order_acquire) != m_resultsTaken)
        return oldest;
    // A later job's start can be read here only once this job is done with.
    return std::max(oldest, m_copyOffset.load(std::memory_order_acquire));
}

void WriterThread::addJob(std::vector<WriterExtent> extents, RecoverableFile* file, FileWriter* writer)
{
    ++m_pending;
    m_pendingOffsets.push_back(lowestOffset(extents));
    m_jobs.push(WriterJob{std::move(extents), file, writer, false});
}

bool WriterThread::tryAddJob(const std::vector<WriterExtent>& extents, RecoverableFile* file, FileWriter* writer,
                             std::uint64_t readOnTo)
{
    if (!m_jobs.tryPush(WriterJob{extents, file, writer, false, readOnTo}, kWaitMilliseconds))
        return false;
    ++m_pending;
    m_pendingOffsets.push_back(lowestOffset(extents));
    return true;
}

bool WriterThread::getResult(RecoverableFile*& file, FileWriter*& writer, bool& failed,
                             std::uint32_t waitMilliseconds, std::uint32_t gather)
{
    auto result = m_results.tryPopGathered(std::clamp<std::uint32_t>(gather, 1, std::max<std::uint32_t>(m_pending, 1)),
                                           waitMilliseconds);
    if (!result.first)
        return false;
    --m_pending;
    ++m_resultsTaken;
    if (!m_pendingOffsets.empty())
        m_pendingOffsets.pop_front();
    file = result.second.file;
    writer = result.second.writer;
    failed = result.second.failed;
    return true;
}

void WriterThread::limitUsableSlots()
{
    m_jobs.setUsableSlots(kLimitedJobSlots);
}

void WriterThread::stop()
{
    requestStop();
    // An empty job (no handle, no writer) only wakes the thread; it is never a result.
    m_jobs.tryPush(WriterJob{}, 0);
    wait();
}

std::uint32_t WriterThread::run()
{
    DeviceUtils::BlockReaderCacheView view(m_cache);
    while (!isStopRequested()) {
        auto taken = m_jobs.tryPop(kWaitMilliseconds);
        if (!taken.first)
            continue;
        WriterJob& job = taken.second;
        if (!job.file && !job.writer)
            continue;
        const bool oneExtent = job.extents.size() == 1;
        publishProgress(lowestOffset(job.extents));
        m_copyJob.store(m_jobsStarted++, std::memory_order_release);
        for (const WriterExtent& extent : job.extents) {
            if (!copyExtent(view, *job.writer, extent, job.readOnTo, oneExtent)) {
                job.failed = true;
                break;
            }
        }
        if (job.failed) {
            job.writer->discard();
        } else {
            if (touchesDefects(job))
                job.writer->markHoles();
            job.writer->finish();
        }
        m_results.push(std::move(job));
    }
    // Stopped: every job still waiting comes back failed, its writer untouched.
    for (auto left = m_jobs.tryPop(0); left.first; left = m_jobs.tryPop(0)) {
        if (!left.second.file && !left.second.writer)
            continue;
        left.second.failed = true;
        m_results.push(std::move(left.second));
    }
    return 0;
}

// Asked after the job's bytes were read: the defects of every chunk read are recorded by
// then.
bool WriterThread::touchesDefects(const WriterJob& job) const
{
    const std::uint32_t blockSize = m_cache.getBlockSize();
    if (!m_defects || blockSize == 0)
        return false;
    for (const WriterExtent& extent : job.extents) {
        if (extent.length == 0)
            continue;
        const std::uint64_t start = extent.offset - m_baseOffset;
        const std::uint64_t first = start / blockSize;
        const std::uint64_t last = (start + extent.length - 1) / blockSize;
        if (m_defects->touches(first, last - first + 1))
            return true;
    }
    return false;
}

// A file of a chunk or more, on an image file, is copied by the kernel from the image's
// file into the writer's: the bytes never pass through this program, and the writer does
// not draw the file's chunks into the cache ahead of the scan. What the copy leaves (the
// zeros past the end of the image, or everything after the kernel or the writer declined
// or a read failed) comes through the cache as usual, which reads it, zeroes unreadable
// blocks and reports them. Once a copy declines, copies are not offered again.
std::uint64_t WriterThread::copyFromSource(FileWriter& writer, std::uint64_t start, std::uint64_t end)
{
    if (!m_copyOffered || end - start < m_cache.getChunkSize() || start >= m_sourceLength)
        return start;
    const std::uint64_t wanted = std::min(end, m_sourceLength) - start;
    const std::uint64_t copied = std::min(writer.copyFromFile(m_sourceDescriptor, m_sourceOffset + start, wanted), wanted);
    if (copied < wanted) {
        KV_LOG(kLogTag, Log::kDebug) << "File copy stopped after " << copied << " of " << wanted << " bytes at "
                                     << start << "; the rest is written through the cache";
        m_copyOffered = false;
    }
    return start + copied;
}

bool WriterThread::copyExtent(DeviceUtils::BlockReaderCacheView& view, FileWriter& writer,
                              const WriterExtent& extent, std::uint64_t readOnTo, bool publish)
{
    if (extent.length == 0)
        return true;
    // Only bytes that lie on the device are copied: the view's extent is rounded up to
    // whole chunks, and the zeros past the device's end belong to no file.
    if (extent.offset < m_baseOffset || extent.offset - m_baseOffset > m_readableBytes ||
        extent.length > m_readableBytes - (extent.offset - m_baseOffset)) {
        KV_LOG(kLogTag, Log::kWarning) << "Extent at " << extent.offset << " of " << extent.length
                                       << " bytes lies outside the device's " << m_readableBytes << " bytes from "
                                       << m_baseOffset;
        return false;
    }
    std::uint64_t start = extent.offset - m_baseOffset;
    const std::uint64_t end = start + extent.length;
    start = copyFromSource(writer, start, end);
    if (publish)
        publishProgress(start + m_baseOffset);
    if (start == end)
        return true;
    if (isStopRequested())
        return false;
    // The files queued next may lie right behind this one: the read-ahead runs on to them.
    const std::uint64_t readOnEnd =
        readOnTo > m_baseOffset ? std::min(readOnTo - m_baseOffset, m_readableBytes) : 0;
    view.setReadAhead(std::max(end, readOnEnd) - start);
    // Pieces run to the end of a chunk of the cache: each is one pointer into a chunk
    // (no copy through the view's window) and one large write.
    const std::uint64_t chunkSize = std::max<std::uint32_t>(view.getChunkSize(), 1);
    while (start < end) {
        const auto piece = static_cast<std::uint32_t>(std::min(end - start, chunkSize - start % chunkSize));
        const std::uint8_t* data = view.getData(start, piece);
        if (!data) {
            KV_LOG(kLogTag, Log::kWarning) << "Cannot read " << piece << " bytes at " << start;
            return false;
        }
        if (!writer.write(data, piece)) {
            KV_LOG(kLogTag, Log::kDebug) << "Writer refused " << piece << " bytes at " << start;
            return false;
        }
        start += piece;
        if (publish)
            publishProgress(start + m_baseOffset);
        if (isStopRequested())
            return false;
    }
    return true;
}

} // namespace KV
