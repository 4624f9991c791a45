/*
 * Turns SIGINT, SIGTERM and SIGHUP into a process-wide flag and counter that a command polls, so
 * it can stop at a point it chooses. The constructor saves the previous actions, installs the
 * handler and then unblocks the signals; the destructor puts the actions back. holdUntilHandled
 * blocks the same set earlier, so a signal that arrives before construction stays pending until
 * the handler can take it.
 */
#include "StopSignals.h"

#include <pthread.h>

namespace KvTool {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_count{0};

// Runs in signal context, so it does nothing beyond two atomic updates; taking a lock or writing
// to a stream here could deadlock the thread it interrupted.
extern "C" void onStopSignal(int)
{
    g_interrupted.store(true);
    g_count.fetch_add(1);
}

sigset_t stopSignalSet(const int* signals, std::size_t count)
{
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < count; ++i)
        sigaddset(&set, signals[i]);
    return set;
}

} // namespace

StopSignals::StopSignals(bool ignoreFileSizeLimit) : m_ignoreFileSizeLimit(ignoreFileSizeLimit)
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
    if (m_ignoreFileSizeLimit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &m_previousFileSize);
    }
    // One that waited while they were held comes now, to the handler.
    const sigset_t set = stopSignalSet(kSignals, std::size(kSignals));
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::~StopSignals()
{
    // The flag and the count are not reset, so a StopSignals made later in the same process starts
    // out interrupted.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    if (m_ignoreFileSizeLimit)
        ::sigaction(SIGXFSZ, &m_previousFileSize, nullptr);
}

std::atomic<bool>& StopSignals::interrupted()
{
    return g_interrupted;
}

int StopSignals::count()
{
    return g_count.load();
}

void StopSignals::holdUntilHandled()
{
    // The mask belongs to the calling thread and passes to the threads it starts afterwards.
    const sigset_t set = stopSignalSet(kSignals, std::size(kSignals));
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignals::handledBy(const std::string& command)
{
    return command == "recover" || command == "scan" || command == "image" || command == "burn" ||
           command == "thumbs";
}

} // namespace KvTool
