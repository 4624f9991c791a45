#pragma once

#include "core/src/BlockReaderCache.h"
#include "core/src/Thread.h"
#include "engine/src/WriterJob.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace DeviceUtils {
class BlockReaderCacheView;
}

namespace KV {

class DefectRecord;

// Copies the bytes of found files from the shared read cache into the writers the
// listener handed out, so that the scan thread does not wait for file output while the
// writer keeps up (the content scan waits only when the writer falls further behind than
// the cache holds, see getOldestPendingOffset). The scan thread adds jobs and collects
// finished ones without waiting; every job added comes back exactly once as a result
// (written, failed or dropped at a stop).
//
// Ownership: a job's handle and writer pass to the thread when addJob or a successful
// tryAddJob takes them, and back to the caller with getResult. Jobs still held when the
// thread object is destroyed are deleted with it.
//
// Only the scan thread calls addJob, tryAddJob, getResult, getPendingCount and
// limitUsableSlots.
class WriterThread final : public Threads::Thread {
public:
    static constexpr std::uint32_t kJobQueueCapacity = 1024;
    static constexpr std::uint32_t kResultQueueCapacity = 128;
    static constexpr std::uint32_t kLimitedJobSlots = 16;
    static constexpr std::uint32_t kWaitMilliseconds = 100;

    // Reads through cache (not owned). Extent offsets are device bytes: baseOffset is
    // subtracted before reading, and the bytes from there must lie within the first
    // readableBytes of the cache's reader (what lies beyond is not on the device). Starts
    // the thread; throws std::system_error when it cannot. With defects (not owned), a job
    // whose bytes touch a recorded unreadable block has its writer marked (markHoles)
    // before it is finished.
    WriterThread(DeviceUtils::BlockReaderCache& cache, std::uint64_t baseOffset, std::uint64_t readableBytes,
                 const DefectRecord* defects = nullptr);
    // Stops and joins the thread; deletes the handles and writers of jobs still queued.
    ~WriterThread() override;

    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Waits while no slot is usable. Use it only where the results are collected
    // elsewhere meanwhile: a full result queue stops the thread from freeing slots.
    void addJob(std::vector<WriterExtent> extents, RecoverableFile* file, FileWriter* writer);
    // False, nothing taken (the caller keeps handle and writer), when no slot became
    // usable within 100 ms. readOnTo: see WriterJob.
    bool tryAddJob(const std::vector<WriterExtent>& extents, RecoverableFile* file, FileWriter* writer,
                   std::uint64_t readOnTo = 0);
    // A finished job, waiting at most waitMilliseconds for one (0: not at all); false
    // when none came. With gather above 1 the wait lasts until that many jobs (at most as
    // many as are pending) are finished, so that the caller, which takes them all at once,
    // is woken once for them.
    bool getResult(RecoverableFile*& file, FileWriter*& writer, bool& failed, std::uint32_t waitMilliseconds = 0,
                   std::uint32_t gather = 1);
    // Jobs added and not yet taken back.
    std::uint32_t getPendingCount() const { return m_pending; }
    // The lowest device byte the thread may still read for the oldest job not yet taken
    // back: where the thread's copy of it has got to when that job is in hand (a file of
    // one extent), else the job's lowest byte; the maximum when none is pending. Jobs come
    // back in the order they were added.
    std::uint64_t getOldestPendingOffset() const;
    // Lets at most 16 jobs wait in the job queue.
    void limitUsableSlots();
    // Requests a stop, wakes the thread when it waits for a job, and joins it.
    void stop();

protected:
    std::uint32_t run() override;

private:
    // False when a piece could not be read or written, or a stop was requested.
    bool copyExtent(DeviceUtils::BlockReaderCacheView& view, FileWriter& writer, const WriterExtent& extent,
                    std::uint64_t readOnTo, bool publishProgress);
    void publishProgress(std::uint64_t deviceOffset) { m_copyOffset.store(deviceOffset, std::memory_order_release); }
    // Copies what it can of [start, end) from the source file; the new start.
    std::uint64_t copyFromSource(FileWriter& writer, std::uint64_t start, std::uint64_t end);
    static void deleteJob(WriterJob& job);
    static std::uint64_t lowestOffset(const std::vector<WriterExtent>& extents);
    bool touchesDefects(const WriterJob& job) const;

    DeviceUtils::BlockReaderCache& m_cache;
    const std::uint64_t m_baseOffset;
    const std::uint64_t m_readableBytes;
    const DefectRecord* m_defects;
    // The regular file behind the cache's reader, when there is one: extents of at least
    // a chunk are copied from it by the kernel where the writer offers that.
    int m_sourceDescriptor = -1;
    std::uint64_t m_sourceOffset = 0;
    std::uint64_t m_sourceLength = 0;
    bool m_copyOffered = false;
    WriterJobQueue m_jobs;
    WriterJobQueue m_results;
    std::uint32_t m_pending = 0;
    std::deque<std::uint64_t> m_pendingOffsets; // lowestOffset of each pending job, oldest first
    std::uint64_t m_resultsTaken = 0;            // also the number of the oldest pending job
    // The thread's progress: the number of the job in hand (jobs are numbered from 0 in
    // the order added) and the device byte its copy reads next. The offset is stored
    // before the number, and read after it.
    std::atomic<std::uint64_t> m_copyJob{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint64_t> m_copyOffset{0};
    std::uint64_t m_jobsStarted = 0; // the thread's own count
};

} // namespace KV
