#pragma once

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

namespace Utils {
class DataView;
}
namespace FileInf {
struct IntegrityCheckRow;
}

namespace ContentRecognition {

// Runs the checks of found files (FileInf::IntegrityCheck: a picture decoded, CRCs, a film's
// samples decoded) on worker threads while the scan goes on: a picture takes the decoder far
// longer than the scan takes to find it, and a film far longer than its bytes take to read;
// as many run at once as there are workers, each check on one of them. A job is the check
// a kind carries and the file's bytes: a copy of them in memory (the copies waiting and in
// work hold at most kMaxBytesInFlight bytes, a larger file alone going through: submit waits
// for room; their buffers are kept for the next files, at most kMaxSpareBytes of them, as
// fresh memory for every file costs more than its copy), or a source that makes a view of
// them on the worker that runs the check (a file written already): either way the workers
// never read through a view of the scan's thread.
//
// Used by one thread (the scan's); the workers are started with the first checks and
// stopped, with every check not yet taken dropped, when the pool goes or is cancelled.
class CheckPool {
public:
    static constexpr std::uint64_t kMaxBytesInFlight = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMaxSpareBytes = std::uint64_t{32} << 20;

    explicit CheckPool(std::uint32_t workers);
    ~CheckPool();

    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    // An empty buffer with room for the next file's bytes (one a check gave back, where one
    // is large enough).
    std::vector<std::uint8_t> buffer(std::size_t bytes);
    // Queues the check of the file of the content type and file type that the bytes hold
    // from their first; answers its ticket.
    std::uint64_t submit(ContentTypeIndex type, FileInf::FileTypeId fileType, std::vector<std::uint8_t> bytes);
    // Makes the view of a file's bytes a check reads, on the worker that runs it; null when
    // the bytes cannot be had (the check is then silent).
    using ViewSource = std::function<std::unique_ptr<Utils::DataView>()>;
    // Queues the row's check of the file that is [0, size) of the view source makes; answers
    // its ticket.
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

    // How many workers a pool gets beside the scan's thread on this machine.
    static std::uint32_t workersForThisMachine();

    // Test seam, set before the first submit: called on the worker as each check starts.
    void setCheckStartHook(std::function<void()> hook) { m_checkStartHook = std::move(hook); }

private:
    class Worker;
    struct Job {
        std::uint64_t ticket = 0;
        ContentTypeIndex type = ContentTypeIndex{};
        FileInf::FileTypeId fileType = 0;
        std::vector<std::uint8_t> bytes;
        // A job of a view source: its row, size and source (no bytes).
        const FileInf::IntegrityCheckRow* row = nullptr;
        std::uint64_t size = 0;
        ViewSource source;
    };
    // Starts a worker when fewer run than jobs wait (up to the count); false when none runs
    // and none could be started.
    bool startWorkerFor(std::unique_lock<std::mutex>& lock);

    // The next job for a worker; false once the pool stops.
    bool nextJob(Job& job);
    // Checks the job's file (a long check ends once the pool stops) and files the outcome;
    // the job's buffer goes back to the spare ones.
    void check(Job& job);

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::deque<Job> m_jobs;
    std::map<std::uint64_t, FileInf::IntegrityOutcome> m_outcomes;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::uint64_t m_spareBytes = 0;
    std::uint64_t m_nextTicket = 1;
    std::uint64_t m_bytesInFlight = 0;
    std::atomic<bool> m_stopping{false};
    std::uint32_t m_workerCount;
    // Workers in a check.
    std::uint32_t m_busy = 0;
    bool m_cancelled = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::function<void()> m_checkStartHook;
};

} // namespace ContentRecognition
