#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/IntegrityOutcome.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ContentRecognition {

// Runs the checks of found files (FileInf::IntegrityCheck: a picture decoded, CRCs, a film's
// samples decoded) on worker threads while the scan goes on: a picture takes the decoder far
// longer than the scan takes to find it, and a film far longer than its bytes take to read;
// as many run at once as there are workers, each check on one of them. A job is the check
// a kind carries and the file's bytes: a copy of them in memory, or a source that makes a
// view of them on the worker that runs the check (a file written already): either way the
// workers never read through a view of the scan's thread.
//
// Memory: what the checks hold at once is bounded twice. The copies in memory, waiting and
// in work, hold at most kMaxBytesInFlight bytes (counted from the moment a copy is queued;
// submit waits for room; a view's submit never waits). The checks' own memory, which each
// row says before its check begins (IntegrityCheck::cost: a film's decoders' pictures), at
// most kMaxCostInFlight: read from the file's bytes on the worker that takes the job, which
// waits for room before the check begins. A job alone always goes through. The copies' buffers are kept for the next files
// (at most kMaxSpareBytes of them), as fresh memory for every file costs more than its copy.
//
// A stop (stop(), the cancel or stop flag the pool was made with, or the pool's end) drops
// every check not yet begun, whose outcome is then IntegrityOutcome::stopped(), and ends
// those running: each check reads the pool's stop flag and ends silent soon (a film before
// its next sample); a check queued after the stop is answered stopped at once. A watcher
// thread looks at the cancel and stop flags every kWatchMilliseconds while the pool lives
// and stops the pool once one is raised, so that a stop reaches every check whatever the
// scan's thread is doing, and no wait outlasts the check running when it came; each submit
// looks at the flags too, so a check queued after a flag was raised is answered stopped. cancel()
// stops the pool too, but files no outcome at all.
//
// Used by one thread (the scan's); the workers are started with the first checks.
class CheckPool {
public:
    static constexpr std::uint64_t kMaxBytesInFlight = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMaxCostInFlight = std::uint64_t{512} << 20;
    static constexpr std::uint64_t kMaxSpareBytes = std::uint64_t{32} << 20;
    static constexpr std::uint32_t kWatchMilliseconds = 20;

    // cancel (may be null, not owned) is the scan's cancel flag; stop (may be null, not
    // owned) a flag whose raising stops the pool as the cancel does (the scan stops finding).
    explicit CheckPool(std::uint32_t workers, const std::atomic<bool>* cancel = nullptr,
                       const std::atomic<bool>* stop = nullptr);
    ~CheckPool();

    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    // An empty buffer with room for the next file's bytes (one a check gave back, where one
    // is large enough).
    std::vector<std::uint8_t> buffer(std::size_t bytes);
    // Queues the check of the file of the content type and file type that the bytes hold
    // from their first, once there is room for its bytes; answers its ticket.
    std::uint64_t submit(ContentTypeIndex type, FileInf::FileTypeId fileType, std::vector<std::uint8_t> bytes);
    // Makes the view of a file's bytes a check reads, on the worker that runs it; null when
    // the bytes cannot be had (the check is then silent).
    using ViewSource = std::function<std::unique_ptr<Utils::DataView>()>;
    // Queues the row's check of the file that is [0, size) of the view source makes; answers
    // its ticket at once.
    std::uint64_t submit(const FileInf::IntegrityCheckRow& row, std::uint64_t size, ViewSource source);
    // The checks that have ended and not been taken, with their outcomes (taken from the
    // pool); when none has, waits at most the time for one.
    std::vector<std::pair<std::uint64_t, FileInf::IntegrityOutcome>> takeEnded(std::uint32_t milliseconds);
    // Ends every check: those under way end soon (the cancel each check reads), those
    // waiting are dropped, and no outcome of either comes; the pool takes no more.
    void cancel();
    // The outcome of a check once it has ended (then taken from the pool); nullopt before.
    std::optional<FileInf::IntegrityOutcome> tryTake(std::uint64_t ticket);
    // The outcome, waiting for the check to end.
    FileInf::IntegrityOutcome take(std::uint64_t ticket);
    // Waits at most the time for the check to end; whether it has.
    bool waitFor(std::uint64_t ticket, std::uint32_t milliseconds);
    // Drops the checks not begun and ends those running; the pool takes no more checks.
    void stop();
    bool stopped() const { return m_stopping.load(std::memory_order_relaxed); }

    // How many workers a pool gets beside the scan's thread on this machine.
    static std::uint32_t workersForThisMachine();

    // Test seam, set before the first submit: called on the worker as each check starts.
    void setCheckStartHook(std::function<void()> hook) { m_checkStartHook = std::move(hook); }

private:
    class Worker;
    class Watcher;
    struct Job {
        std::uint64_t ticket = 0;
        ContentTypeIndex type = ContentTypeIndex{};
        FileInf::FileTypeId fileType = 0;
        std::vector<std::uint8_t> bytes;
        // What its check takes, counted while it runs.
        std::uint64_t cost = 0;
        // A job of a view source: its row, size and source (no bytes).
        const FileInf::IntegrityCheckRow* row = nullptr;
        std::uint64_t size = 0;
        ViewSource source;
    };
    // Queues the job (the lock held, and let go), started on a worker or, where none can be
    // had, run here.
    void queue(std::unique_lock<std::mutex>& lock, Job job);
    // Starts a worker when fewer run than jobs wait (up to the count); false when none runs
    // and none could be started.
    bool startWorkerFor(std::unique_lock<std::mutex>& lock);

    // Waits, the lock held, until the pool has room for bytes and cost (or stops); counts them
    // in. False when the pool stopped.
    bool admit(std::unique_lock<std::mutex>& lock, std::uint64_t bytes, std::uint64_t cost);
    void release(std::uint64_t bytes, std::uint64_t cost);
    bool stopRaised() const
    {
        return (m_cancel && m_cancel->load(std::memory_order_relaxed)) ||
               (m_stop && m_stop->load(std::memory_order_relaxed));
    }
    // Stops the pool when its cancel or stop flag is raised (the lock not held).
    void stopIfRaised();
    // Drops the queued jobs (their outcomes stopped); the lock held.
    void dropQueued();
    // The next job for a worker; false once the pool stops.
    bool nextJob(Job& job);
    // Checks the job's file (a long check ends once the pool stops) and files the outcome;
    // the job's buffer goes back to the spare ones.
    void check(Job& job);
    // The job's check, once there is room for its cost; stopped when the pool stops first.
    FileInf::IntegrityOutcome runCheck(Job& job);

    const std::atomic<bool>* m_cancel;
    const std::atomic<bool>* m_stop;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::deque<Job> m_jobs;
    std::map<std::uint64_t, FileInf::IntegrityOutcome> m_outcomes;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::uint64_t m_spareBytes = 0;
    std::uint64_t m_nextTicket = 1;
    std::uint64_t m_bytesInFlight = 0;
    std::uint64_t m_costInFlight = 0;
    std::atomic<bool> m_stopping{false};
    std::uint32_t m_workerCount;
    // Workers in a check.
    std::uint32_t m_busy = 0;
    bool m_cancelled = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::function<void()> m_checkStartHook;
    std::unique_ptr<Watcher> m_watcher; // while there are flags to watch
};

} // namespace ContentRecognition
