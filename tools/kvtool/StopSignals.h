#pragma once

#include <atomic>
#include <csignal>
#include <iterator>

namespace KvTool {

// While alive, Ctrl-C, a termination request and a hung-up terminal set interrupted()
// instead of ending the process, so a long command stops the same way whatever stopped it;
// the previous handlers come back at destruction. With ignoreFileSizeLimit, exceeding a
// file-size limit does not kill the process either: the write fails, which the command
// reports.
class StopSignals {
public:
    explicit StopSignals(bool ignoreFileSizeLimit = false);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Set by the first stop signal, for the whole process.
    static std::atomic<bool>& interrupted();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[std::size(kSignals)] {};
    struct sigaction m_previousFileSize {};
    bool m_ignoreFileSizeLimit;
};

} // namespace KvTool
