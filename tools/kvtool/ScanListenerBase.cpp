#include "ScanListenerBase.h"

#include "core/src/Time.h"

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
    return !m_interrupted.load();
}

bool ScanListenerBase::onPosition(std::uint64_t, std::uint32_t)
{
    return !m_interrupted.load();
}

double ScanListenerBase::percentDone() const
{
    return m_total == 0 ? 100.0 : 100.0 * static_cast<double>(m_done) / static_cast<double>(m_total);
}

} // namespace KvTool
