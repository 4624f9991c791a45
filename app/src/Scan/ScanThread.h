#pragma once

#include "app/src/WakeHandler.h"
#include "core/src/BlockingQueue.h"
#include "core/src/Result.h"
#include "core/src/Thread.h"
#include "engine/src/EventHandler.h"
#include "scratch/src/ScratchFileWriter.h"
#include "scratch/src/ScratchFileSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KV {
class Kelvane;
}

namespace KVApp {

class ScanThreadEvent;

// Runs one engine scan on a thread of its own and is, for that scan, the engine's
// listener: every found file gets a scratch file and a writer over it, and every step is
// reported to the GUI thread as an event in a queue (see kQueueCapacity). The scan halts while
// any of three pause flags is set (by the user, for lack of scratch space, for a scratch
// file that could not be made); a file is never skipped for lack of a scratch file: its
// creation is tried again after the resume.
//
// Pause flags are guarded by one lock, the progress figures by another; neither is held
// while waiting. A stop request ends every wait, and so does a request to stop finding
// (stopFinding), which ends the scan once what it found is written.
//
// Once the engine's scan is over the body waits until the GUI thread confirms that it has
// taken every event (confirmDelivered), or until a stop: so the scan is running for as long
// as its finds are on their way, and a pause that lands before the last of them is taken
// finds the scan still on.
class ScanThread : public Threads::Thread, public KV::EventHandler, public OutOfSpaceGate {
public:
    using EventPtr = std::unique_ptr<ScanThreadEvent>;
    // The scan runs ahead of the window instead of waiting for it: the queue takes as many
    // events as the GUI thread may fall behind by, and bounds only the memory of a window
    // that stops taking them (64 Ki events of a few hundred bytes each, and a 512 KiB ring).
    static constexpr std::uint32_t kQueueCapacity = 65536;
    static constexpr std::uint32_t kPausePollMilliseconds = 100;

    // Not started here. engine and scratch must outlive the thread.
    ScanThread(KV::Kelvane& engine, std::string deviceIdentifier, ScratchFileSource& scratch);
    // Stops and joins the thread; events still queued are dropped (a completed event
    // deletes its scratch file).
    ~ScanThread() override;

    void pause();
    // Clears all three pause flags.
    void resume();
    // Requests the stop, wakes every wait and cancels the engine's scan: its writer ends
    // with the file in hand.
    void stop();
    // Ends the scan once the files it has found are written: the engine reads no new area,
    // a file found from now on is passed by, the writer finishes every file handed to it,
    // and the scan then ends (resCancelled). Meanwhile nothing waits for the pause flags:
    // the writing runs through the same callbacks, so a pause would hold it too. A full
    // scratch disk gives up the file being written. A stop still ends everything at once.
    void stopFinding();
    bool isStoppingFinding();
    // No stop requested and a pause flag set.
    bool isPaused();
    bool isPausedByUser();
    bool isPausedOutOfSpace();
    bool isPausedAccess();
    // The errno of the finds' record behind a pause for scratch files: a line of it could
    // not be written, so no more finds are taken until the user resumes. 0 when the pause
    // (if any) has another reason.
    int getPausedRecordError();
    // The lines of the finds' record its scratch source could not write since this scan
    // began, and the errno of the last. Any thread.
    ScratchFileSource::RecordFailures getRecordFailures() const;

    // What is done of the scan: the medium read, and the found files' checks (CheckProgress)
    // weighed by their bytes beside the medium's; it never goes back within a scan.
    float getProgress();
    // Files found whose verdicts wait for their checks; whether the medium's reading is over
    // (then only checks are left).
    std::uint32_t getFilesBeingChecked();
    bool isReadDone();
    std::uint64_t getCurrentRate();
    std::uint64_t getAverageRate();
    std::uint64_t getPosition();
    std::uint32_t getDefectiveBlocks();
    // Once the scan is over: how many bytes of the volumes (or partitions) the device holds
    // lie past its end (KV::Kelvane::getBytesPastMediumEnd).
    std::uint64_t getBytesPastEnd();
    Utils::Result getResult();

    // The GUI thread's pop without waiting; null when the queue is empty.
    EventPtr popEvent();
    // The engine's scan is over: every event of the scan has been queued.
    bool isScanOver();
    // The GUI thread found the queue empty after the scan was over: the body may return.
    void confirmDelivered();
    bool isDeliveryConfirmed();
    // Called on the thread once the scan is over (WakeHandler).
    void setWakeHandler(std::function<void()> wake) { m_wake.set(std::move(wake)); }

    // KV::EventHandler, called by the engine's threads.
    bool onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate,
                    std::uint64_t averageRate) override;
    bool onDefectiveBlocks(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    bool onPosition(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    bool onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer) override;
    void onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer) override;
    void onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer) override;
    bool onChecks(const KV::CheckProgress& checks) override;

    // OutOfSpaceGate: sets the out-of-space flag and waits.
    bool waitOutOfSpace() override;
    // OutOfSpaceGate: a writer handed to the engine is done with its bytes.
    void writerDone() override;
    // Files handed to the engine's writer whose bytes are not all written yet. A scan that
    // halts for scratch space goes on writing them (their room is reserved): stopped before
    // that, it would drop files it has found whole.
    std::uint32_t getFilesBeingWritten() const { return m_filesBeingWritten.load(); }

protected:
    std::uint32_t run() override;

private:
    bool pausedLocked() const;
    // When finding is to stop, asks the engine (again: a request before its scan began is
    // not kept); whether it is.
    bool passOnStopFinding();
    // Waits while paused; false when a stop is requested.
    bool waitWhilePaused();
    void setPauseFlag(bool ScanThread::*flag);
    // Pauses for a scratch file refused with this result (out of space, or any other), and
    // keeps why when the finds' record was the cause.
    void pauseForScratch(Utils::Result refusal, int recordError);
    // Waits for room; drops the event only when the thread object is being destroyed.
    void pushEvent(EventPtr event);
    void setResult(Utils::Result result);
    // Under m_stateLock: progress from the read fraction and the checks.
    void updateProgressLocked();
    // After the scan: waits for confirmDelivered or a stop.
    void waitUntilDelivered();

    KV::Kelvane& m_engine;
    const std::string m_deviceIdentifier;
    ScratchFileSource& m_scratch;
    // The source's record failures before this scan (a source serves one scan after another).
    const std::uint64_t m_recordFailuresBefore;
    Threads::BlockingQueue<ScanThreadEvent*> m_events{kQueueCapacity};
    std::atomic<bool> m_closing{false};

    std::mutex m_stateLock;
    Utils::Result m_result = Utils::resOK;
    float m_progress = 0.0f;
    float m_readProgress = 0.0f;
    KV::CheckProgress m_checks;
    std::uint64_t m_currentRate = 0;
    std::uint64_t m_averageRate = 0;
    std::uint64_t m_position = 0;
    std::uint32_t m_defectiveBlocks = 0;
    std::uint64_t m_bytesPastEnd = 0;

    std::mutex m_pauseLock;
    std::condition_variable m_pauseChanged;
    bool m_pausedByUser = false;
    bool m_pausedOutOfSpace = false;
    bool m_pausedAccess = false;
    int m_pausedRecordError = 0;
    bool m_stoppingFinding = false;
    bool m_scanOver = false;
    bool m_delivered = false;
    std::atomic<std::uint32_t> m_filesBeingWritten{0};
    WakeHandler m_wake;
};

} // namespace KVApp
