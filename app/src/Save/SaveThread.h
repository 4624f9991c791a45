#pragma once

#include "app/src/WakeHandler.h"
#include "core/src/BlockingQueue.h"
#include "core/src/Result.h"
#include "core/src/Thread.h"
#include "core/src/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Files {
class HeldFolder;
class PartFile;
}

namespace KVApp {

class SaveThreadEvent;

// Stores recovered files at their destination on a thread of its own, in the order given:
// a scratch file is moved into the save folder when both lie on the same file system, else
// copied and checked. Each job is reported to the GUI thread as a started event, a progress
// event once its bytes are on disk, then a completed or failed event.
//
// Jobs are saved in batches: the thread takes every job waiting, up to a batch's bounds,
// readies each (a move waits; a copy is written under a hidden part name), then makes the
// whole batch durable at once: one syncfs of the save folder's file system puts the bytes
// on disk (for a few files, or when that fails, each file's own fsync), only then does each
// file take its name, one fsync of the folder puts the names on disk, and only then are
// the batch's files reported completed and the scratch files of copies deleted. Each file
// is reported written (progress) as soon as its bytes are on disk, so that a batch on a disk
// that syncs slowly is seen moving before its files take their names. So a file
// under its own name is always whole, even after a crash, a file is reported saved only
// once its bytes and name are on disk, and a power failure leaves every file in the
// scratch folder or the save folder or both, never in neither.
//
// Nothing is ever overwritten or followed: the destination is one name component in the
// save folder, which neither a move nor a copy replaces. The save folder is held open from
// its first batch on and every file is made and named relative to it; once its path no
// longer names it (moved away, a link put in its place) each job into it fails with
// resDirectoryNotFound, which also holds the thread like a question, and nothing is
// written anywhere. A failed copy removes its part
// file and keeps the scratch file, so the job can be tried again.
//
// A copy's part file stays locked (Files::PartFileLock) from its making until it has its
// name or is removed, so that no other run's clean-up takes it for a leftover; a batch holds
// at most a quarter of the process's open-file limit of them. A saved file, made private
// while it was written, takes the mode of any new file of the user (0666 less the umask)
// before it is synced and named.
class SaveThread : public Threads::Thread {
public:
    using EventPtr = std::unique_ptr<SaveThreadEvent>;
    // The system's write(2) or a stand-in: bytes written, or -1 with errno set.
    using WriteFunction = std::function<ssize_t(int fd, const void* buffer, std::size_t count)>;
    // What a sync makes durable: the whole file system of the save folder (syncfs), one
    // file, or the save folder's names (fsync).
    enum class SyncStep { fileSystem, file, folder };
    // The system's sync for the step or a stand-in: 0, or -1 with errno set.
    using SyncFunction = std::function<int(SyncStep step, int fd)>;
    // The faults a job may be made to fake.
    struct Faults {
        bool outOfSpace = false;
        bool access = false;
        bool other = false;
        bool any() const { return outOfSpace || access || other; }
    };

    // A scratch file to save as name (one file-name component) in folder (a full path).
    struct Job {
        std::string source;
        std::string folder;
        std::string name;
        // The file it is to become, as the events name it.
        std::string destination() const
        {
            return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
        }
    };

    // The most jobs a consumer keeps queued or running at a time; the event queue holds
    // every event of that many jobs (three each: started, written, saved or failed), and of
    // their retries, so the thread never waits on the GUI thread while it saves.
    static constexpr std::uint32_t kMaxJobsInFlight = 1024;
    static constexpr std::uint32_t kQueueCapacity = 4 * kMaxJobsInFlight;
    // Bytes copied per run of the copy.
    static constexpr std::uint64_t kCopyRun = 0x40000000;
    // A batch ends after this many files, this many bytes copied, or this long readying
    // them, so that files are reported and a pause or stop takes effect at a steady pace.
    // The first batch of a thread holds at most kFirstBatchFiles, each next one twice as
    // many as the one before, so that the first files are reported at once and a stop soon
    // after the start leaves most files unsaved, as the user asked.
    static constexpr std::size_t kFirstBatchFiles = 16;
    static constexpr std::size_t kMaxBatchFiles = kMaxJobsInFlight;
    static constexpr std::uint64_t kMaxBatchCopyBytes = 256ull << 20;
    static constexpr std::uint32_t kMaxBatchMilliseconds = 250;
    // Up to this many files a batch syncs each file on its own; more are synced with one
    // syncfs, which costs about one file's sync when the disk holds nothing else to write.
    static constexpr std::size_t kMaxFilesSyncedOneByOne = 16;
    // A batch whose syncs and names took longer than this went to a slow disk (a USB stick):
    // the next batch is a first batch again, its files synced and reported one by one, so
    // that the save is seen to move while the disk writes and a stop waits for few files.
    // On a disk that keeps up, the batches grow again.
    static constexpr std::uint32_t kSlowCommitMilliseconds = 1000;

    // pretendErrors: fake a full disk, a refusal and another failure about once in 100
    // jobs each, so that the save's questions can be tried without a full disk.
    explicit SaveThread(bool pretendErrors = false);
    // Requests a stop and joins the thread (as stop: a copy under way is given up, the batch
    // under way ends there and is made durable); events not taken yet and jobs not started
    // are dropped.
    ~SaveThread() override;

    // Appends a job (GUI thread): the scratch file source (a full path) to be saved as name
    // in folder (a full path); UTF-8.
    void addJob(std::string source, std::string folder, std::string name);
    // Hands over the save folder made for the jobs into it (any thread). Jobs into a folder
    // not handed over open it at their first batch; either way it is held from then on, and
    // once its path no longer names it (moved away, a link put in its place) every job into
    // it fails with resDirectoryNotFound and nothing is written anywhere.
    void holdFolder(std::shared_ptr<const Files::HeldFolder> folder);
    // Requests the stop and wakes the thread. A copy under way is given up within one
    // piece (its part file removed, its scratch file kept), and fails with resCancelled, so
    // that a stop never waits for a long copy to a slow disk; the batch under way ends
    // there, the files it readied are made durable, and all are reported; jobs not started
    // are dropped.
    void stop();
    // While held, no job is started: the batch under way ends at its next job, is made
    // durable and reported, and the jobs behind it wait.
    void setHeld(bool held);
    bool isHeld();
    // Hold after a job that failed for lack of space or a refused write (resOutOfSpace,
    // resAccessDenied), before any job behind it starts, until released: for a consumer
    // that asks the user whether to try that job again ahead of the rest. Set before the
    // thread starts; off by default.
    void setHoldOnQuestions(bool hold) { m_holdOnQuestions = hold; }
    // Takes back the jobs not started yet, in order.
    std::vector<Job> withdrawJobs();
    // The GUI thread's pop without waiting; null when the queue is empty.
    EventPtr popEvent();
    // Files reported saved so far (their completed events pushed, taken or not): what the
    // save folder holds of this thread's jobs. Any thread.
    std::uint32_t getCompletedCount() const { return m_completed.load(std::memory_order_acquire); }
    // Events pushed and not taken yet: how far the GUI thread is behind the run. Any thread.
    std::uint32_t getEventsWaiting() const
    {
        return m_pushed.load(std::memory_order_acquire) - m_taken.load(std::memory_order_acquire);
    }
    // The same, waiting up to the given time for an event; null when none came.
    EventPtr waitEvent(std::uint32_t milliseconds);

    // Test seams, set before the thread starts.
    void setWriteFunction(WriteFunction write) { m_write = std::move(write); }
    void setRandomSource(std::function<std::uint64_t()> random) { m_random = std::move(random); }
    void setSyncFunction(SyncFunction sync) { m_sync = std::move(sync); }
    // Called on the thread as each job starts, before its started event.
    void setJobStartHook(std::function<void(const std::string& source)> hook) { m_jobStartHook = std::move(hook); }
    // Called on the thread after each batch is reported (WakeHandler).
    void setWakeHandler(std::function<void()> wake) { m_wake.set(std::move(wake)); }

    // The faults one random number selects: 0, 1, 2 modulo 100.
    static Faults drawFaults(std::uint64_t random);

protected:
    std::uint32_t run() override;

private:
    struct Batch;
    struct Entry;

    // Takes the next job unless a stop or hold came, or the batch is at its bounds.
    bool takeJob(const Batch& batch, Job& job);
    void runBatch();
    // Starts a job: its started event, its faults, its folder and name, then readies the
    // move or writes the copy's part file.
    void prepare(Batch& batch, Entry& entry);
    void prepareFile(Batch& batch, Entry& entry, const Faults& faults);
    // Writes the source into a new part file in the folder: resOK with the part made,
    // whole and closed, locked until it is named or removed.
    Utils::Result copyToPart(const Files::HeldFolder& folder, const std::string& source, const Faults& faults,
                             Files::PartFile& part, std::uint64_t& size);
    // Gives the scratch file a move saves the mode of a new file of the user.
    static void giveSavedMode(const std::string& source, const struct stat& sourceInfo);
    // How many part files one batch may hold locked, each by a descriptor: by the process's
    // limit of open files.
    static std::size_t maxHeldParts();
    // Makes the batch's readied files durable, names them, makes the names durable,
    // deletes the scratch files of copies; entries failed on the way say why.
    void commit(Batch& batch);
    void syncEach(Batch& batch);
    void nameEach(Batch& batch);
    void syncNames(Batch& batch);
    // A failure that asks the user stops the batch after its entry: those behind it go
    // back to the front of the queue, undone, and the thread holds.
    void stopAfter(Batch& batch, std::size_t index);
    void putBack(Batch& batch);
    // Its bytes are on disk: a progress event, before the batch's files take their names.
    void reportWritten(Entry& entry);
    // The held folder of a path, opened and kept when new; null with the errno.
    std::shared_ptr<const Files::HeldFolder> folderFor(const std::string& path, int& error);
    // Logs once per batch that its folder is no longer at its path.
    void reportMovedAway(Batch& batch);
    void report(const Batch& batch);
    // Waits for room; drops the event only when the thread object is being destroyed.
    void pushEvent(SaveThreadEvent* event);
    int sync(SyncStep step, int fd) const;

    Threads::BlockingQueue<SaveThreadEvent*> m_events{kQueueCapacity};
    std::mutex m_jobLock;
    std::condition_variable m_jobAdded;
    std::deque<Job> m_jobs;
    // The save folders by path (under m_jobLock).
    std::map<std::string, std::shared_ptr<const Files::HeldFolder>> m_folders;
    bool m_held = false;
    bool m_holdOnQuestions = false;
    // The most files the next batch takes (the thread's own).
    std::size_t m_batchFiles = kFirstBatchFiles;
    // The most copies one batch holds readied (their part files locked, open).
    const std::size_t m_maxHeldParts;
    WakeHandler m_wake;
    std::atomic<bool> m_closing{false};
    std::atomic<std::uint32_t> m_completed{0};
    std::atomic<std::uint32_t> m_pushed{0};
    std::atomic<std::uint32_t> m_taken{0};
    const bool m_pretendErrors;
    WriteFunction m_write;
    SyncFunction m_sync;
    std::function<std::uint64_t()> m_random;
    std::function<void(const std::string&)> m_jobStartHook;
};

} // namespace KVApp
