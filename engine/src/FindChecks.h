#pragma once

#include "recognition/src/Checks/CheckPool.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace DeviceUtils {
class BlockReaderCache;
}

namespace KV {

class FileWriter;
class RecoverableFile;

// The checks of found files whose verdicts wait for them (RecoverableFile::getCheck): each
// runs once the file's bytes are written, from the writer's copy of them (the medium's
// bytes through the read cache where the writer offers no copy, or the check reads more than
// was copied), on the check pool's workers, as many at once as the machine has cores to
// spare, while the scan reads on. When a file's checks have ended its verdict settles: its
// writer hears it first (a picture may be cut short, a writer names the file only now), then
// its record, and the file is handed on. Stopped, every file still waiting is handed on not
// verified, as one no check judged. A file's copy is held open while it waits (one
// descriptor each). Used by the scan's thread alone.
class FindChecks {
public:
    // Handed a file whose verdict has settled, with its writer.
    using Hand = std::function<void(std::unique_ptr<RecoverableFile>, std::unique_ptr<FileWriter>)>;

    // cache, baseOffset and readableBytes as the writer thread reads the medium; workers:
    // how many checks run at once; stop (may be null, not owned): once it is raised, the
    // checks under way end soon and those not begun are dropped, their files handed on not
    // verified as they are collected, whatever the scan's thread is doing meanwhile.
    FindChecks(DeviceUtils::BlockReaderCache& cache, std::uint64_t baseOffset, std::uint64_t readableBytes,
               std::uint32_t workers, const std::atomic<bool>* stop = nullptr);
    // Ends the checks and joins the workers; files still waiting are deleted with their writers.
    ~FindChecks();
    FindChecks(const FindChecks&) = delete;
    FindChecks& operator=(const FindChecks&) = delete;

    // The files that wait for their checks at most: past this the scan waits for checks
    // to end (isFull), so that what the waiting files hold (a descriptor each, and the
    // checks' queue) stays bounded whatever the medium holds.
    static constexpr std::size_t kMaxWaiting = 64;

    // Starts the checks of a file whose bytes its writer has finished writing; once stopped,
    // hands it on at once, as stop does.
    void start(std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer, const Hand& hand);
    bool isFull() const { return m_waiting.size() >= kMaxWaiting; }
    // Hands on every file whose checks have ended; when none has, waits at most the time for
    // one. How many were handed on.
    std::size_t collect(const Hand& hand, std::uint32_t waitMilliseconds = 0);
    // Ends every check under way or waiting, and hands on their files not verified (or in
    // the doubt they were in before their checks). The checks take no more files.
    void stop(const Hand& hand);

    // Files waiting for their checks, and their bytes.
    std::size_t getWaitingCount() const { return m_waiting.size(); }
    std::uint64_t getWaitingBytes() const { return m_waitingBytes; }
    // Bytes of the files handed on after their checks.
    std::uint64_t getCheckedBytes() const { return m_checkedBytes; }

    // Test seam, set before the first start: called on a worker as each check starts.
    void setCheckStartHook(std::function<void()> hook) { m_pool.setCheckStartHook(std::move(hook)); }

private:
    struct Waiting {
        std::unique_ptr<RecoverableFile> file;
        std::unique_ptr<FileWriter> writer;
        std::vector<FileInf::IntegrityOutcome> outcomes;
        std::size_t ended = 0;
    };
    using Entry = std::list<Waiting>::iterator;

    // The source of the bytes a check reads: the writer's copy, or the medium.
    ContentRecognition::CheckPool::ViewSource sourceOf(RecoverableFile& file, FileWriter& writer,
                                                       std::uint64_t length);
    void settle(Entry entry, const Hand& hand);
    // Hands on a file whose checks were stopped.
    void settleStopped(Entry entry, const Hand& hand);
    void handOn(Entry entry, const Hand& hand);

    DeviceUtils::BlockReaderCache& m_cache;
    const std::uint64_t m_baseOffset;
    const std::uint64_t m_readableBytes;
    ContentRecognition::CheckPool m_pool;
    std::list<Waiting> m_waiting;
    // Each check's ticket: its file and the place of its outcome.
    std::unordered_map<std::uint64_t, std::pair<Entry, std::size_t>> m_tickets;
    std::uint64_t m_waitingBytes = 0;
    std::uint64_t m_checkedBytes = 0;
    bool m_stopped = false;
};

} // namespace KV
