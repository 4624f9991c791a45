#pragma once

#include "app/src/Burn/BurnFile.h"
#include "app/src/DiscRec/RecordingEventHandler.h"
#include "core/src/CriticalSection.h"
#include "core/src/Result.h"
#include "core/src/Thread.h"

#include <atomic>
#include <deque>
#include <string>

// Builds one disc's image from a batch of files and writes it, on its own thread. The batch
// belongs to the controller, which leaves it alone while the thread runs; the thread sets
// each file's burned flag.
class BurnThread : public Threads::Thread, public DiscRec::RecordingEventHandler {
public:
    // Progress reports kept for the controller; older ones are dropped beyond this.
    static constexpr std::size_t kMaxQueuedProgress = 256;

    BurnThread(std::deque<BurnFile>& batch, std::string recorderId);
    ~BurnThread() override;

    void onProgress(const DiscRec::WriteProgress& progress) override;
    bool popProgress(DiscRec::WriteProgress& progress);
    void requestCancel();
    bool isCancelRequested();
    Utils::Result getResult() const { return m_result.load(); }
    // True once the body has returned (the result is then final).
    bool isFinished() const { return m_finished.load(); }
    // Whether the disc was written. With the result resIncompleteIO it was, or not, and
    // the files whose burned flag is set are on it whole; the others (those that changed
    // since the save, or while the disc was written) are not.
    bool wasDiscWritten() const { return m_discWritten.load(); }

protected:
    std::uint32_t run() override;

private:
    Utils::Result burn();

    Threads::CriticalSection m_cancelLock;
    Threads::CriticalSection m_progressLock;
    std::deque<BurnFile>& m_batch;
    std::string m_recorderId;
    bool m_cancelRequested = false;
    std::deque<DiscRec::WriteProgress> m_progress;
    std::atomic<Utils::Result> m_result{Utils::resOK};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_discWritten{false};
};
