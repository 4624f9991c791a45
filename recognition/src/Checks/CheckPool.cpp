/*
 * Runs integrity checks on worker threads and files their outcomes under tickets. submit() makes a
 * job, waiting for room if it brings bytes, and queue() wakes or starts a worker, or runs the
 * check itself when there is none. Workers loop through nextJob() and check(); callers collect
 * with takeEnded(), tryTake() or take(). One mutex guards queue, outcomes, spare buffers and the
 * amounts in flight. m_jobReady wakes workers, m_jobDone wakes those who wait for outcomes or for
 * room. stop() gives queued jobs a stopped outcome, while cancel() discards them.
 */
#include "recognition/src/Checks/CheckPool.h"

#include "core/src/DataView.h"
#include "core/src/ProcessorCount.h"
#include "core/src/Thread.h"
#include "recognition/src/Checks/IntegrityCheck.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace ContentRecognition {

namespace {

// Buffers are made in sizes of powers of two from this one on, so that a spare one fits
// the next file of about the same size.
constexpr std::size_t kSmallestBuffer = std::size_t{64} << 10;

// The file's bytes as the check reads them, in pieces of at most 1 MiB.
class FileBytes : public Utils::DataView {
public:
    // Keeps a reference, so the vector must outlive the view and not be resized meanwhile.
    explicit FileBytes(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_bytes.size(); }
    std::uint32_t getChunkSize() override { return kPiece; }
    // Rounds down to a multiple of 1048576: offset 1500000 gives 1048576.
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % kPiece; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        // The first test keeps the subtraction in the second from wrapping.
        if (offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    static constexpr std::uint32_t kPiece = 1u << 20;
    const std::vector<std::uint8_t>& m_bytes;
};

} // namespace

// Takes jobs until the pool stops.
class CheckPool::Worker : public Threads::Thread {
public:
    explicit Worker(CheckPool& pool) : m_pool(pool) {}
    // Joins here because run() belongs to this class and uses m_pool; the thread must be over
    // before this part of the object is gone.
    ~Worker() override { wait(); }

protected:
    std::uint32_t run() override
    {
        // Kept across rounds: nextJob() looks at the finished job's ticket before it puts the next
        // job in.
        Job job;
        while (m_pool.nextJob(job))
            m_pool.check(job);
        return 0;
    }

private:
    CheckPool& m_pool;
};

// Stops the pool once the cancel or stop flag is raised.
class CheckPool::Watcher : public Threads::Thread {
public:
    explicit Watcher(CheckPool& pool) : m_pool(pool) {}
    ~Watcher() override
    {
        // The request comes before the wake-up, so the woken thread finds it. The wait is also
        // timed, so the request is noticed within one period in any case.
        requestStop();
        m_wake.notify_all();
        wait();
    }

protected:
    std::uint32_t run() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!isStopRequested()) {
            if (m_pool.stopRaised()) {
                // m_lock serves only the timed wait and is not held while stop() takes the pool's
                // own mutex.
                lock.unlock();
                m_pool.stop();
                return 0;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(kWatchMilliseconds));
        }
        return 0;
    }

private:
    CheckPool& m_pool;
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// Allows at least one worker, but starts none; that is left to startWorkerFor(). The call is
// written this->stop() because the parameter hides the method.
CheckPool::CheckPool(std::uint32_t workers, const std::atomic<bool>* cancel, const std::atomic<bool>* stop)
    : m_cancel(cancel), m_stop(stop), m_workerCount(std::max<std::uint32_t>(workers, 1))
{
    // A flag raised already stops the pool before its first check.
    if (stopRaised())
        this->stop();
    else if (m_cancel || m_stop) {
        m_watcher = std::make_unique<Watcher>(*this);
        // Without a watcher thread the flags are still looked at by every submit().
        if (!m_watcher->start())
            m_watcher.reset();
    }
}

CheckPool::~CheckPool()
{
    // The watcher goes first, since it may call stop() on this pool.
    m_watcher.reset();
    stop();
    // Each worker ends its check (the stop flag ends a long one) and is joined.
    m_workers.clear();
}

std::uint32_t CheckPool::workersForThisMachine()
{
    // The processors beside the scan's thread (the writer's mostly waits for the disk).
    const std::uint32_t processors = Utils::getProcessorCount();
    // Eight processors give 7, held to 6; four give 3; a single one still gives 1.
    return std::clamp<std::uint32_t>(processors > 1 ? processors - 1 : 1, 1, 6);
}

std::vector<std::uint8_t> CheckPool::buffer(std::size_t bytes)
{
    std::vector<std::uint8_t> buffer;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The smallest spare one that holds the bytes.
        auto best = m_spare.end();
        for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
            if (it->capacity() >= bytes && (best == m_spare.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != m_spare.end()) {
            // Counted off before the move, which takes the capacity away from the spare.
            m_spareBytes -= best->capacity();
            buffer = std::move(*best);
            m_spare.erase(best);
        }
    }
    // Done after the lock is released, so an allocation does not hold up the workers. clear()
    // keeps the capacity. With no spare, 100000 bytes reserve 131072 and 10 bytes reserve 65536.
    buffer.clear();
    if (buffer.capacity() < bytes)
        buffer.reserve(std::max(std::bit_ceil(bytes), kSmallestBuffer));
    return buffer;
}

// Waits for room and counts the amounts in under the same hold of the lock that tested them, so
// two callers cannot both take the last room. False means the pool is stopping and nothing was
// counted.
bool CheckPool::admit(std::unique_lock<std::mutex>& lock, std::uint64_t bytes, std::uint64_t cost)
{
    m_jobDone.wait(lock, [&] {
        const bool bytesFit = m_bytesInFlight == 0 || m_bytesInFlight + bytes <= kMaxBytesInFlight;
        const bool costFits = m_costInFlight == 0 || m_costInFlight + cost <= kMaxCostInFlight;
        return m_stopping.load(std::memory_order_relaxed) || (bytesFit && costFits);
    });
    if (m_stopping.load(std::memory_order_relaxed))
        return false;
    m_bytesInFlight += bytes;
    m_costInFlight += cost;
    return true;
}

// The caller holds the lock and must notify m_jobDone afterwards, or those waiting in admit()
// would not see the room.
void CheckPool::release(std::uint64_t bytes, std::uint64_t cost)
{
    m_bytesInFlight -= std::min(m_bytesInFlight, bytes);
    m_costInFlight -= std::min(m_costInFlight, cost);
}

void CheckPool::dropQueued()
{
    for (Job& job : m_jobs) {
        // Every dropped ticket still gets an outcome, so a caller waiting for it returns. No cost
        // is released, as that is counted only once a check is about to begin.
        m_outcomes[job.ticket] = FileInf::IntegrityOutcome::stopped();
        release(job.bytes.size(), 0);
    }
    m_jobs.clear();
    // Needed even with an empty queue, because it also wakes those waiting in admit().
    m_jobDone.notify_all();
}

void CheckPool::stopIfRaised()
{
    // The scan's thread sees a raised flag at once, whenever the watcher next looks.
    if (stopRaised() && !stopped())
        stop();
}

void CheckPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so a thread that has just tested it and is about to sleep cannot
        // miss the change. Checks under way read the same flag through the pointer runCheck()
        // gives them.
        m_stopping.store(true, std::memory_order_relaxed);
        dropQueued();
    }
    m_jobReady.notify_all();
}

// Blocks while the bytes in flight leave no room, which holds the submitter back to the workers'
// pace. A ticket is given out even when the pool is stopping, with its stopped outcome filed
// already.
std::uint64_t CheckPool::submit(ContentTypeIndex type, FileInf::FileTypeId fileType, std::vector<std::uint8_t> bytes)
{
    stopIfRaised();
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    if (!admit(lock, bytes.size(), 0)) {
        m_outcomes[ticket] = FileInf::IntegrityOutcome::stopped();
        return ticket;
    }
    Job job;
    job.ticket = ticket;
    job.type = type;
    job.fileType = fileType;
    job.bytes = std::move(bytes);
    queue(lock, std::move(job));
    return ticket;
}

std::uint64_t CheckPool::submit(const FileInf::IntegrityCheckRow& row, std::uint64_t size, ViewSource source)
{
    stopIfRaised();
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    if (m_stopping.load(std::memory_order_relaxed)) {
        m_outcomes[ticket] = FileInf::IntegrityOutcome::stopped();
        return ticket;
    }
    Job job;
    job.ticket = ticket;
    // Only the address is kept, so the row must stay alive until the check has ended. No bytes are
    // counted, since the job brings a source to read from instead.
    job.row = &row;
    job.size = size;
    job.source = std::move(source);
    queue(lock, std::move(job));
    return ticket;
}

// Is entered with the lock held and gives it up on either way out. It must not be held for a check
// run here, because runCheck() and check() take it themselves.
void CheckPool::queue(std::unique_lock<std::mutex>& lock, Job job)
{
    m_jobs.push_back(std::move(job));
    // A stop while a worker was being started may have dropped it already.
    if (!startWorkerFor(lock) && !m_jobs.empty()) {
        // No thread could be had: the check runs here.
        Job here = std::move(m_jobs.back());
        m_jobs.pop_back();
        lock.unlock();
        check(here);
        return;
    }
    lock.unlock();
    m_jobReady.notify_one();
}

// Answers whether a worker will see to the queue. A stopping pool answers true, so that the caller
// does not start a check itself.
bool CheckPool::startWorkerFor(std::unique_lock<std::mutex>& lock)
{
    if (m_stopping.load(std::memory_order_relaxed))
        return true;
    // Grows only when the load exceeds the workers: with two of them, one busy and one job queued,
    // 2 < 1 + 1 fails and none is added; with both busy, 2 < 1 + 2 adds a third if the limit
    // allows.
    if (m_workers.size() < m_workerCount && m_workers.size() < m_jobs.size() + m_busy) {
        // Started without the lock: a new worker takes it at once.
        lock.unlock();
        auto worker = std::make_unique<Worker>(*this);
        const bool started = worker->start();
        lock.lock();
        if (started)
            m_workers.push_back(std::move(worker));
    }
    return !m_workers.empty();
}

// Hands over all filed outcomes at once, and their tickets are then used up. With 0 milliseconds
// it only looks and does not wait.
std::vector<std::pair<std::uint64_t, FileInf::IntegrityOutcome>> CheckPool::takeEnded(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_outcomes.empty() && milliseconds != 0)
        m_jobDone.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !m_outcomes.empty(); });
    std::vector<std::pair<std::uint64_t, FileInf::IntegrityOutcome>> ended(m_outcomes.begin(), m_outcomes.end());
    m_outcomes.clear();
    return ended;
}

void CheckPool::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping.store(true, std::memory_order_relaxed);
        m_jobs.clear();
        m_outcomes.clear();
        // Keeps checks that are still ending from filing outcomes after the clearing above.
        m_cancelled = true;
    }
    m_jobReady.notify_all();
    m_jobDone.notify_all();
}

bool CheckPool::nextJob(Job& job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A ticket other than 0 means this worker has just finished a job, so submit() must never give
    // out 0. The count is lowered here and not in check(), which also runs on a submitter's thread
    // that never raised it.
    if (job.ticket != 0)
        --m_busy;
    m_jobReady.wait(lock, [&] { return m_stopping.load(std::memory_order_relaxed) || !m_jobs.empty(); });
    if (m_stopping.load(std::memory_order_relaxed))
        return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    ++m_busy;
    return true;
}

void CheckPool::check(Job& job)
{
    if (m_checkStartHook)
        m_checkStartHook();
    // Runs without the lock, so other workers and callers go on meanwhile.
    const FileInf::IntegrityOutcome outcome = runCheck(job);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A cancelled pool files nothing more.
        if (!m_cancelled)
            m_outcomes[job.ticket] = outcome;
        // Must come before the buffer is moved to the spares, as a moved vector no longer tells
        // its size.
        release(job.bytes.size(), job.cost);
        // The inner minimum keeps the subtraction from going below zero.
        if (job.bytes.capacity() <= kMaxSpareBytes - std::min(kMaxSpareBytes, m_spareBytes)) {
            m_spareBytes += job.bytes.capacity();
            m_spare.push_back(std::move(job.bytes));
        }
    }
    job.bytes = {};
    job.cost = 0;
    // Wakes all, since takers of different tickets and threads waiting for room share this
    // condition.
    m_jobDone.notify_all();
}

FileInf::IntegrityOutcome CheckPool::runCheck(Job& job)
{
    const FileInf::IntegrityCheckRow* row = job.row ? job.row : FileInf::IntegrityCheck::rowFor(job.type, job.fileType);
    if (!row) {
        // A kind without a check: what the table says of it.
        FileBytes bytes(job.bytes);
        return FileInf::IntegrityCheck::check(job.type, job.fileType, bytes, job.bytes.size(), &m_stopping);
    }
    std::unique_ptr<Utils::DataView> view;
    std::uint64_t size = job.size;
    if (job.row) {
        // The source is called on the thread that does the check, not at submission.
        view = job.source ? job.source() : nullptr;
        job.source = nullptr;
        if (!view)
            return FileInf::IntegrityOutcome::silent("its bytes could not be read for its check");
    } else {
        view = std::make_unique<FileBytes>(job.bytes);
        size = job.bytes.size();
    }
    // What the check takes beside its bytes, read from them, counted before it begins: only
    // checks under way hold it, so a worker that waits for room always sees it come.
    const std::uint64_t cost = FileInf::IntegrityCheck::cost(*row, *view, size);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!admit(lock, 0, cost))
            return FileInf::IntegrityOutcome::stopped();
    }
    // Set only after admit() has counted it, so check() releases exactly what was taken; a refused
    // job keeps its cost of 0.
    job.cost = cost;
    return FileInf::IntegrityCheck::check(*row, *view, size, &m_stopping);
}

std::optional<FileInf::IntegrityOutcome> CheckPool::tryTake(std::uint64_t ticket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_outcomes.find(ticket);
    if (found == m_outcomes.end())
        return std::nullopt;
    const FileInf::IntegrityOutcome outcome = found->second;
    m_outcomes.erase(found);
    return outcome;
}

// Leaves the outcome filed for a later take. The deadline is fixed once, so wake-ups for other
// tickets do not lengthen the wait.
bool CheckPool::waitFor(std::uint64_t ticket, std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return m_jobDone.wait_until(lock, deadline, [&] { return m_outcomes.count(ticket) != 0; });
}

// Waits without a time limit, so the ticket must come from submit() and must not have been taken
// before or discarded by cancel().
FileInf::IntegrityOutcome CheckPool::take(std::uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobDone.wait(lock, [&] { return m_outcomes.count(ticket) != 0; });
    const FileInf::IntegrityOutcome outcome = m_outcomes.at(ticket);
    m_outcomes.erase(ticket);
    return outcome;
}

} // namespace ContentRecognition
