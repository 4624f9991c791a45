#pragma once

// A save destination that syncs as slowly as a test wants: every sync of the save threads
// it is given to (file, folder, file system) waits for a permit from the test, then syncs
// for real. The test lets syncs through one at a time (allow) or all from then on (open),
// and reads how many wait, how many went through and how many jobs the threads started, so
// that it can look at the save while a batch is on its way to the disk without waiting for
// any time.
//
// Open the gate before a thread it holds is destroyed (the destructor does): a thread
// waiting in a sync cannot end.

#include "app/src/KVController.h"
#include "app/src/Save/SaveThread.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace AppTest {

class SaveSyncGate {
public:
    SaveSyncGate() = default;
    ~SaveSyncGate() { open(); }
    SaveSyncGate(const SaveSyncGate&) = delete;
    SaveSyncGate& operator=(const SaveSyncGate&) = delete;

    // The controller's next save threads sync through the gate.
    void install(KVController& controller)
    {
        controller.setSaveThreadFactory([state = m_state](bool pretendErrors) {
            auto thread = std::make_unique<KVApp::SaveThread>(pretendErrors);
            thread->setSyncFunction(function(state));
            thread->setJobStartHook([state](const std::string&) {
                std::lock_guard<std::mutex> lock(state->lock);
                ++state->started;
            });
            return thread;
        });
    }
    // Lets `count` more syncs through.
    void allow(int count = 1)
    {
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->permits += count;
        }
        m_state->changed.notify_all();
    }
    // Lets one sync through that waits without a permit yet; false when none waits.
    bool allowWaiting()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            if (m_state->waiting <= m_state->permits)
                return false;
            ++m_state->permits;
        }
        m_state->changed.notify_all();
        return true;
    }
    // Lets every sync through from now on.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->open = true;
        }
        m_state->changed.notify_all();
    }
    // Syncs waiting for a permit now.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->waiting;
    }
    // Syncs that went through.
    int passed() const
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->passed;
    }
    // Jobs the threads have started.
    int started() const
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->started;
    }

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        int permits = 0;
        int waiting = 0;
        int passed = 0;
        int started = 0;
        bool open = false;
    };

    static KVApp::SaveThread::SyncFunction function(const std::shared_ptr<State>& state)
    {
        return [state](KVApp::SaveThread::SyncStep step, int fd) {
            {
                std::unique_lock<std::mutex> lock(state->lock);
                ++state->waiting;
                state->changed.wait(lock, [&] { return state->open || state->permits > 0; });
                --state->waiting;
                if (!state->open)
                    --state->permits;
                ++state->passed;
            }
            return step == KVApp::SaveThread::SyncStep::fileSystem ? ::syncfs(fd) : ::fsync(fd);
        };
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace AppTest
