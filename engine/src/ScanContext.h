#pragma once

#include <atomic>
#include <cstdint>

namespace KV {

class EventHandler;

// What a content or file-system scan sees of the engine: the listener and what its answers
// mean, pause and cancel, progress, the writer's finished files and the enabled file
// types. Every call belongs to the scan thread.
class ScanContext {
public:
    // A scan waits in steps of this while paused.
    static constexpr std::uint32_t kPauseStepMilliseconds = 100;
    // A scan waits on the writer's results in steps of this.
    static constexpr std::uint32_t kDrainStepMilliseconds = 20;

    virtual ~ScanContext() = default;

    // Null when nobody listens.
    virtual EventHandler* getListener() const = 0;
    // A listener's answer: false cancels the scan.
    virtual void answered(bool answer) = 0;
    virtual bool isCancelRequested() const = 0;
    virtual bool isPauseRequested() const = 0;
    // No new area is to be read: the scan ends once the files it found are written.
    virtual bool isStopFindingRequested() const = 0;
    // The flag a cancel sets, for code that looks at it inside a step.
    virtual const std::atomic<bool>* getCancelFlag() const = 0;

    // Starts the read rates from 0 and the report clock from now.
    virtual void resetProgressCounters() = 0;
    // Stores progress and reports it at most every 500 ms.
    virtual void setProgress(std::uint64_t done, std::uint64_t total) = 0;
    // Reports the stored progress at most every 500 ms.
    virtual void reportProgress() = 0;
    // Stores progress and reports it at once.
    virtual void reportProgressNow(std::uint64_t done, std::uint64_t total) = 0;

    virtual bool isFileTypeEnabled(std::uint32_t fileType) const = 0;

    // How the checks of the found files stand (CheckProgress, without the medium's bytes):
    // told to the listener at most every 500 ms, and at once when none is left.
    virtual void setChecks(std::uint32_t filesWaiting, std::uint64_t bytesWaiting, std::uint64_t bytesChecked,
                           bool readDone) = 0;

protected:
    ScanContext() = default;
    ScanContext(const ScanContext&) = default;
    ScanContext& operator=(const ScanContext&) = default;
};

} // namespace KV
