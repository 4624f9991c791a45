#pragma once

#include "recognition/src/Checks/IntegrityOutcome.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ContentRecognition {

// Runs the checks of found files (FileInf::IntegrityCheck: a picture decoded, CRCs, a film's
// tables) on worker threads while the scan goes on: a picture takes the decoder far longer
// than the scan takes to find it, and a card of photos would otherwise be scanned at the
// decoder's pace. A job is a content type, the file type its recognizer determined and the
// file's bytes: each check works on a copy of them, so the workers never read the scanned
// source, which belongs to the scan's thread. The copies waiting and in work hold at most
// kMaxBytesInFlight bytes (a larger file alone goes through; the scan checks files larger
// than that itself): submit waits for room. Their buffers are kept for the next files (at
// most kMaxSpareBytes of them), as fresh memory for every file costs more than its copy.
//
// Used by one thread (the scan's); the workers are started with the first checks and
// stopped, with every check not yet taken dropped, when the pool goes.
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
    // The outcome of a check once it has ended (then taken from the pool); nullopt before.
    std::optional<FileInf::IntegrityOutcome> tryTake(std::uint64_t ticket);
    // The outcome, waiting for the check to end.
    FileInf::IntegrityOutcome take(std::uint64_t ticket);
    // Waits at most the time for the check to end; whether it has.
    bool waitFor(std::uint64_t ticket, std::uint32_t milliseconds);

    // How many workers a pool gets beside the scan's thread on this machine.
    static std::uint32_t workersForThisMachine();

private:
    class Worker;
    struct Job {
        std::uint64_t ticket = 0;
        ContentTypeIndex type = ContentTypeIndex{};
        FileInf::FileTypeId fileType = 0;
        std::vector<std::uint8_t> bytes;
    };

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
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace ContentRecognition
