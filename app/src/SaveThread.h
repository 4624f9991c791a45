#pragma once

#include "core/src/BlockingQueue.h"
#include "core/src/Result.h"
#include "core/src/Thread.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KVApp {

class SaveThreadEvent;

// Stores recovered files at their destination on a thread of its own, one job at a time in
// the order given: a scratch file is moved into the save folder when both lie on the same
// file system, else copied and checked. Each job is reported to the GUI thread as a started
// event, then a completed or failed event, in a bounded queue of 32.
//
// Nothing is ever overwritten or followed: the destination is one name component created
// exclusively in the save folder (a move never replaces either). A job is completed only
// once the file and its folder are synced; only then does the scratch file go. A failed
// copy removes its partial file and keeps the scratch file, so the job can be tried again.
class SaveThread : public Threads::Thread {
public:
    using EventPtr = std::unique_ptr<SaveThreadEvent>;
    // The system's write(2) or a stand-in: bytes written, or -1 with errno set.
    using WriteFunction = std::function<ssize_t(int fd, const void* buffer, std::size_t count)>;
    // The faults a job may be made to fake.
    struct Faults {
        bool outOfSpace = false;
        bool access = false;
        bool other = false;
        bool any() const { return outOfSpace || access || other; }
    };

    static constexpr std::uint32_t kQueueCapacity = 32;
    // Bytes copied per run of the copy.
    static constexpr std::uint64_t kCopyRun = 0x40000000;

    // pretendErrors: fake a full disk, a refusal and another failure about once in 100
    // jobs each, so that the save's questions can be tried without a full disk.
    explicit SaveThread(bool pretendErrors = false);
    // Requests a stop and joins the thread (a job in progress runs to its end); events not
    // taken yet and jobs not started are dropped.
    ~SaveThread() override;

    // Appends a job (GUI thread); both paths are UTF-8, the destination a full path.
    void addJob(std::string source, std::string destination);
    // Requests the stop and wakes the thread.
    void stop();
    // The GUI thread's pop without waiting; null when the queue is empty.
    EventPtr popEvent();

    // Test seams, set before the thread starts.
    void setWriteFunction(WriteFunction write) { m_write = std::move(write); }
    void setRandomSource(std::function<std::uint64_t()> random) { m_random = std::move(random); }

    // The faults one random number selects: 0, 1, 2 modulo 100.
    static Faults drawFaults(std::uint64_t random);

protected:
    std::uint32_t run() override;

private:
    struct Job {
        std::string source;
        std::string destination;
    };

    void saveFile(const Job& job);
    Utils::Result saveInto(int folder, const std::string& source, const std::string& name, const Faults& faults);
    // resOK (moved and synced), resAlreadyExists, or resNotSupported when the copy must
    // take over (another file system, or one that cannot rename without replacing).
    Utils::Result moveFile(int folder, const std::string& source, const std::string& name);
    Utils::Result copyFile(int folder, const std::string& source, const std::string& name, const Faults& faults);
    void pushEvent(SaveThreadEvent* event);

    Threads::BlockingQueue<SaveThreadEvent*> m_events{kQueueCapacity};
    std::mutex m_jobLock;
    std::condition_variable m_jobAdded;
    std::deque<Job> m_jobs;
    const bool m_pretendErrors;
    WriteFunction m_write;
    std::function<std::uint64_t()> m_random;
};

} // namespace KVApp
