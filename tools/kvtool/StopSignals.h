#pragma once

#include <atomic>
#include <csignal>
#include <iterator>
#include <string>

namespace KvTool {

// While alive, Ctrl-C, a termination request and a hung-up terminal set interrupted()
// instead of ending the process, so a long command stops the same way whatever stopped it;
// the previous handlers come back at destruction. With ignoreFileSizeLimit, exceeding a
// file-size limit does not kill the process either: the write fails, which the command
// reports.
//
// A stop signal that came while they were held (holdUntilHandled) is handled as soon as
// the handlers are in place: the construction lets the stop signals through.
class StopSignals {
public:
    explicit StopSignals(bool ignoreFileSizeLimit = false);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Set by the first stop signal, for the whole process.
    static std::atomic<bool>& interrupted();
    // How many stop signals came: a second one asks to end at once.
    static int count();
    // Holds the stop signals back (they wait, blocked) until a StopSignals is made, also
    // across an exec: so that one that comes while a command starts up ends it as one that
    // comes later does, instead of killing the process.
    static void holdUntilHandled();
    // Whether the command (kvtool's first word) stops on a stop signal as above.
    static bool handledBy(const std::string& command);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[std::size(kSignals)] {};
    struct sigaction m_previousFileSize {};
    bool m_ignoreFileSizeLimit;
};

} // namespace KvTool
