/*
 * Keeps the figures of a running scan and answers each engine report with whether to go on.
 * Progress and check reports share the 500 ms interval but keep separate clocks, so neither holds
 * back the other.
 */
#include "ScanListenerBase.h"

#include "core/src/Time.h"

#include <cstdio>

namespace KvTool {

namespace {

constexpr std::uint64_t kPrintIntervalMilliseconds = 500;

} // namespace

ScanListenerBase::ScanListenerBase(std::ostream& progressOut, const std::atomic<bool>& interrupted)
    : m_progressOut(progressOut), m_interrupted(interrupted)
{
}

bool ScanListenerBase::onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate, std::uint64_t)
{
    m_done = done;
    m_total = total;
    const std::uint64_t now = Utils::getMonotonicMilliseconds();
    // The first report prints whatever the clock says, so a short scan still shows a line.
    if (!m_printedOnce || now - m_lastPrint >= kPrintIntervalMilliseconds) {
        m_printedOnce = true;
        m_lastPrint = now;
        printProgress(currentRate);
    }
    return goesOn();
}

bool ScanListenerBase::onDefectiveBlocks(std::uint64_t, std::uint32_t blockCount)
{
    m_defectiveBlocks += blockCount;
    // Reads only atomics, unlike goesOn, which also looks at the plain string m_fatalError.
    return !m_interrupted.load();
}

bool ScanListenerBase::onPosition(std::uint64_t, std::uint32_t)
{
    return !m_interrupted.load();
}

bool ScanListenerBase::onChecks(const KV::CheckProgress& checks)
{
    if (!checks.readDone)
        return goesOn();
    const std::uint64_t now = Utils::getMonotonicMilliseconds();
    const bool last = checks.filesWaiting == 0;
    // The closing line ignores the interval but needs an earlier line to close: reports of 3, 0
    // and 0 files waiting print the 3 and the first 0, while a lone 0 prints nothing.
    if ((last && m_checksPrinted) || (!last && now - m_lastChecksPrint >= kPrintIntervalMilliseconds)) {
        m_lastChecksPrint = now;
        m_checksPrinted = !last;
        char line[160];
        std::snprintf(line, sizeof line, "scan: checking the files found: %u left, %.1f of %.1f MB checked",
                      checks.filesWaiting, static_cast<double>(checks.bytesChecked) / 1e6,
                      static_cast<double>(checks.bytesChecked + checks.bytesWaiting) / 1e6);
        m_progressOut << line << '\n';
        m_progressOut.flush();
    }
    return goesOn();
}

double ScanListenerBase::percentDone() const
{
    // A total of 0 would otherwise divide zero by zero.
    return m_total == 0 ? 100.0 : 100.0 * static_cast<double>(m_done) / static_cast<double>(m_total);
}

} // namespace KvTool
