#pragma once

#include "engine/src/EventHandler.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace KvTool {

// What kvtool's scan listeners share: they answer false (which cancels the scan) once
// interrupted or after a fatal error, count defective blocks, and print progress at most
// twice a second (and at the first report).
class ScanListenerBase : public KV::EventHandler {
public:
    bool onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate,
                    std::uint64_t averageRate) override;
    bool onDefectiveBlocks(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    bool onPosition(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    // Once the medium is read, how many found files are still being checked, at most twice
    // a second, and when the last check has ended.
    bool onChecks(const KV::CheckProgress& checks) override;

    std::uint64_t getDefectiveBlocks() const { return m_defectiveBlocks.load(); }
    std::uint64_t getDone() const { return m_done; }
    std::uint64_t getTotal() const { return m_total; }
    // Why the scan was stopped by the listener; empty when it was not.
    const std::string& getFatalError() const { return m_fatalError; }

protected:
    ScanListenerBase(std::ostream& progressOut, const std::atomic<bool>& interrupted);

    // One progress line from the current figures.
    virtual void printProgress(std::uint64_t currentRate) = 0;
    // Not interrupted and no fatal error: the scan may go on.
    bool goesOn() const { return !m_interrupted.load() && m_fatalError.empty(); }
    // Done as a percentage of the total; 100 when a device reports a total of 0 (under
    // one block).
    double percentDone() const;

    std::ostream& m_progressOut;
    const std::atomic<bool>& m_interrupted;
    std::string m_fatalError;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;

private:
    std::atomic<std::uint64_t> m_defectiveBlocks{0};
    std::uint64_t m_lastPrint = 0;
    std::uint64_t m_lastChecksPrint = 0;
    bool m_checksPrinted = false;
    bool m_printedOnce = false;
};

} // namespace KvTool
