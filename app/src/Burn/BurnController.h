#pragma once

#include "app/src/Burn/BurnFile.h"
#include "app/src/Burn/BurnState.h"
#include "app/src/Burn/BurnUI.h"
#include "app/src/DiscRec/DiscRecTypes.h"
#include "core/src/Result.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class BurnThread;
class SavedFileSource;

namespace DiscRec {
class Device;
class Manager;
}

// The state machine of a burn: waits for a blank disc in the chosen recorder, puts as many
// pending files on it as fit (first fit, in save order), lets a BurnThread build and write
// the image, and goes on disc after disc until every file is burned, the user cancels or a
// disc fails. Driven on one thread by a timer (onTimer about every 200 ms) and the
// window's buttons.
class BurnController {
public:
    // Collects the files whose save completed, from their real saved paths.
    BurnController(BurnUI* ui, const SavedFileSource& files);
    ~BurnController();
    BurnController(const BurnController&) = delete;
    BurnController& operator=(const BurnController&) = delete;

    // resActive unless Idle, resInvalidRequestType with nothing to burn, resNotFound for an
    // unknown recorder; else the error code after the first step (normally resOK).
    Utils::Result start(const std::string& recorderId);
    // With a thread running: the thread stops at the next file boundary, or lets a running
    // write finish, and the burn then ends Failed with resCancelled. Without one: Failed at
    // once.
    void cancel();
    void onTimer();

    BurnState getState() const { return m_state; }
    Utils::Result getErrorCode() const { return m_errorCode; }
    std::uint64_t getTotalSize() const { return m_totalSize; }
    std::uint64_t getPendingSize() const { return m_pendingSize; }
    std::uint64_t getCompletedSize() const { return m_completedSize; }
    std::uint32_t getTotalCount() const { return m_totalCount; }
    std::uint32_t getPendingCount() const { return m_pendingCount; }
    std::uint32_t getCompletedCount() const { return m_completedCount; }
    std::uint32_t getConsumedCD() const { return m_consumedCD; }
    std::uint32_t getConsumedDVD() const { return m_consumedDVD; }
    const std::deque<BurnFile>& getPendingFiles() const { return m_pending; }
    bool hasThread() const { return m_thread != nullptr; }

    // Whether a file fits beside those already chosen for a disc: the same allowance the
    // image makes (its empty layout, the chosen files, one sector of folder growth per
    // entry), and strictly below the free sectors.
    static bool fitsOnDisc(std::uint64_t fileSectors, std::uint64_t chosenSectors, std::uint32_t chosenCount,
                           std::uint64_t freeSectors);

private:
    void setState(BurnState state);
    void waitForMedia();
    void checkMedia();
    void startDisc();
    void processThreadEvents();
    void finishDisc(Utils::Result result, bool discWritten);

    BurnUI* m_ui;
    std::unique_ptr<BurnThread> m_thread;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_completedSize = 0;
    std::uint64_t m_pendingSize = 0;
    std::uint32_t m_totalCount = 0;
    std::uint32_t m_completedCount = 0;
    std::uint32_t m_pendingCount = 0;
    std::uint32_t m_consumedCD = 0;
    std::uint32_t m_consumedDVD = 0;
    std::deque<BurnFile> m_pending;
    std::deque<BurnFile> m_batch;
    DiscRec::EMediaType m_mediaType = DiscRec::mtUnsupported;
    BurnState m_state = bsIdle;
    Utils::Result m_errorCode = Utils::resOK;
    std::unique_ptr<DiscRec::Manager> m_manager;
    DiscRec::Device* m_recorder = nullptr;
    bool m_busy = false;
    bool m_cancelRequested = false;
};
