#pragma once

#include "core/src/DataView.h"
#include "core/src/Result.h"
#include "recognition/src/ContentAnalyzerStatistics.h"
#include "recognition/src/ContentType.h"
#include "recognition/src/FoundContent.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ContentRecognition {

class ContentAnalyzerImpl;

// The content analyzer as the recovery engine drives it: optionally setOverlapping,
// enable the wanted content types, start over a view, then step and popFound block by
// block until isFinished, then stop. Everything runs on the caller's thread.
class ContentAnalyzer {
public:
    ContentAnalyzer();
    // Stops a started run first.
    ~ContentAnalyzer();

    ContentAnalyzer(const ContentAnalyzer&) = delete;
    ContentAnalyzer& operator=(const ContentAnalyzer&) = delete;

    // resActive while a run is started; resInvalidParameter for a view without units, a
    // begin above the end, an end above the unit size or a begin not below it.
    Utils::Result start(Utils::DataView& source, std::uint64_t blockCount, std::uint32_t blockBegin,
                        std::uint32_t blockEnd);
    // Scans one block and queues what it finds; resInactive when no run is started; the
    // run's first error for every later call.
    Utils::Result step();
    // Ends the run and drops the finds not yet collected; resInactive when not started.
    Utils::Result stop();
    // The oldest uncollected find; false, out untouched, when there is none. A find whose
    // measure its structure does not vouch for (ContentRecognizer::getProvenEnd) is held
    // until the scan has passed its end or another file begun inside it (which ends it
    // there), and the finds after it wait behind it; the run's last step lets all go. A find
    // whose kind carries a check comes with its verdict pending and the check to run once
    // its bytes are copied (FoundContent::check).
    bool popFound(FoundContent& out);
    // Lets the held finds go as measured: for a run that ends before its last block
    // (the user stopped finding), whose finds are still to be saved.
    void releaseHeld();
    // Where the earliest find not yet collected begins (bytes from the run's start), or
    // the maximum when there is none: its bytes are still to be copied.
    std::uint64_t getOldestUncollected() const;
    bool isFinished() const;
    std::uint64_t getScannedBytes() const;
    // In overlapping mode files are also looked for inside files already found.
    // resActive while a run is started.
    Utils::Result setOverlapping(bool overlapping);
    // Once the flag (not owned; null for none) is raised, the position being examined
    // ends soon, however long its candidates would have read, and step answers
    // resCancelled without finds from it, also where the cancel cut a read short.
    // resActive while a run is started.
    Utils::Result setCancelFlag(const std::atomic<bool>* cancel);
    std::uint64_t getPosition() const;
    std::uint64_t getBlockCount() const;
    bool isActive() const;
    std::uint32_t getContentTypeCount() const;
    // Owned by the analyzer; null for an index not below the count.
    ContentType* getContentType(std::uint32_t index) const;
    // The type with exactly this display name, or null.
    ContentType* findContentType(const char* name) const;
    // Counters of the current (or last) run.
    const ContentAnalyzerStatistics& getStatistics() const;

private:
    std::unique_ptr<ContentAnalyzerImpl> m_impl;
};

} // namespace ContentRecognition
