#include "StopSignals.h"

namespace KvTool {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void onStopSignal(int)
{
    g_interrupted.store(true);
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
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    if (m_ignoreFileSizeLimit)
        ::sigaction(SIGXFSZ, &m_previousFileSize, nullptr);
}

std::atomic<bool>& StopSignals::interrupted()
{
    return g_interrupted;
}

} // namespace KvTool
