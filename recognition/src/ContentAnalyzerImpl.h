#pragma once

#include "core/src/DataView.h"
#include "core/src/Result.h"
#include "core/src/SubsetDataView.h"
#include "recognition/src/CancellableDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/ContentAnalyzerStatistics.h"
#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/FoundContent.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/src/ScanMemo.h"
#include "recognition/src/SignatureScreen.h"
#include "recognition/src/SignatureTrieNode.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ContentRecognition {

// Finds files in raw data. A run covers blockCount blocks of a source view; each step
// examines the offsets [blockBegin, blockEnd) of one block. At every examined position
// the enabled content types whose signatures stand there become candidates, in priority
// order; the first candidate whose recognizer measures a length within its type's limits
// is queued as a find.
//
// Positions where no signature can match are passed over in memory, a block at a time,
// without touching the run view: the outcome is the same as examining them one by one,
// since nothing happens at such a position.
//
// In overlapping mode files are looked for inside files already found, but the output
// stays a small multiple of the data: a candidate that starts inside a found file of its
// own type and ends where that file ends is the file's tail, not a file of its own, and
// no position is examined where kMaxCoveringFinds found files already lie on top of each
// other. Every byte of the data thus lies in at most kMaxCoveringFinds finds.
class ContentAnalyzerImpl {
public:
    ContentAnalyzerImpl();
    ~ContentAnalyzerImpl();

    ContentAnalyzerImpl(const ContentAnalyzerImpl&) = delete;
    ContentAnalyzerImpl& operator=(const ContentAnalyzerImpl&) = delete;

    // source is not owned and must outlive the run.
    Utils::Result start(Utils::DataView& source, std::uint64_t blockCount, std::uint32_t blockBegin,
                        std::uint32_t blockEnd);
    Utils::Result step();
    Utils::Result stop();
    bool popFound(FoundContent& out);
    void releaseHeld();
    std::uint64_t getOldestUncollected() const;

    bool isFinished() const;
    std::uint64_t getScannedBytes() const;
    Utils::Result setOverlapping(bool overlapping);
    // Once the flag (not owned; null for none) is raised, every read of the recognizers
    // fails, so the position being examined ends soon, and step answers resCancelled
    // without a find from that position. resActive while a run is started.
    Utils::Result setCancelFlag(const std::atomic<bool>* cancel);
    static constexpr std::size_t kMaxCoveringFinds = 3;
    // The block the next step scans, the blocks of the run, whether a run is started.
    std::uint64_t getPosition() const { return m_currentBlock; }
    std::uint64_t getBlockCount() const { return m_blockCount; }
    bool isActive() const { return m_runView != nullptr; }

    std::uint32_t getContentTypeCount() const { return static_cast<std::uint32_t>(m_contentTypes.size()); }
    ContentType* getContentType(std::uint32_t index) const;
    ContentType* findContentType(const char* name) const;

    const ContentAnalyzerStatistics& getStatistics() const { return m_statistics; }

private:
    struct OpenFind {
        std::uint64_t start;
        std::uint64_t end;
        std::uint32_t typeIndex;
        std::uint64_t provenEnd; // how far its structure vouches for it
    };
    // A find waiting to be collected. One whose measure runs past its proven end is held
    // until nothing more can begin inside it.
    struct QueuedFind {
        FoundContent found;
        std::uint64_t provenEnd = 0;
        bool provenEndWhole = false;
        bool held = false;
    };
    struct Candidate {
        std::uint32_t typeIndex = 0;
        std::unique_ptr<ContentRecognizer> recognizer;
    };
    // A signature at a non-zero offset, as the in-memory pass tests it.
    struct OffsetCheck {
        std::uint32_t offset;
        std::uint32_t length;
        const std::uint8_t* bytes;
        std::uint32_t typeIndex;
    };

    void buildSignatureIndex();
    // Whether the signature index must be rebuilt before the next position is examined: a
    // run started, a type was held back or let in again, or a type's enabled state changed
    // since it was built.
    bool isIndexStale() const { return m_indexStale || m_enabledTypes.get() != m_indexedEnabledTypes; }
    Utils::Result collectCandidates(std::uint64_t position);
    Utils::Result recognize(std::uint64_t position);
    void reenable(std::uint64_t position);
    void tempDisable(std::uint32_t typeIndex, std::uint64_t end);
    void finalize(std::unique_ptr<Utils::SubsetDataView> view, std::uint32_t typeIndex,
                  std::unique_ptr<ContentRecognizer> recognizer, std::uint64_t start, std::uint64_t end,
                  std::uint64_t provenEnd);
    std::unique_ptr<ContentRecognizer> createRecognizer(std::uint32_t typeIndex);
    bool isIndexable(std::uint32_t typeIndex) const;

    // Fetches the bytes of the block's positions for the in-memory pass; false when the
    // source does not serve them (every position then goes the full way).
    bool fetchBlock(std::uint64_t blockStart);
    // The first offset from offset on that needs examining the full way.
    std::uint32_t skipQuietPositions(std::uint64_t blockStart, std::uint32_t offset);
    // The first k in [from, span) of the fetched block where a signature may match, or span.
    std::uint32_t nextNotQuiet(std::uint32_t from, std::uint32_t span);
    // The screen's positions in the window of the fetched block's span that holds k.
    std::uint64_t screenWindow(std::uint32_t k, std::uint32_t span);
    // Whether no signature can match at the bytes p (m_maxReach bytes readable), or
    // every type whose signature does refuses them by its screen.
    bool isQuiet(const std::uint8_t* p) const;
    // For a quiet position k of the fetched block: the first position after it whose
    // bytes may differ from k's, so that the positions between are quiet as well.
    std::uint32_t pastSameWindows(std::uint32_t k, std::uint32_t span) const;
    // Whether the type's screen (if it has one) lets the bytes at a position pass; head
    // holds at least m_maxReach bytes.
    bool passesScreen(std::uint32_t typeIndex, const std::uint8_t* head) const;
    // The same for the run view's current position, with head its first 16 bytes: a
    // screen that reads more gets them from the view, and is not asked where they run
    // past the end.
    bool passesScreenAtView(std::uint32_t typeIndex, const std::uint8_t* head);
    void resetRun();
    bool isCancelled() const { return m_cancelView && m_cancelView->isCancelled(); }
    // What a read the run view did not serve means for the run: resCancelled once the
    // cancel flag is raised, else resDataViewError.
    Utils::Result unservedRead() const;
    // Whether a measured candidate [start, end) of the type is the tail of a found file: it
    // ends where that file ends and begins inside the part its structure vouches for.
    bool isTailOfFound(std::uint32_t typeIndex, std::uint64_t start, std::uint64_t end) const;
    // A file found at position ends every held find it begins in past that find's proven
    // end.
    void endHeldFindsAt(std::uint64_t position);
    // Lets go the held finds that end at or before the next position the run examines.
    void releaseHeldBefore(std::uint64_t nextPosition);

    Utils::DataView* m_source = nullptr;
    const std::atomic<bool>* m_cancel = nullptr;
    std::unique_ptr<CancellableDataView> m_cancelView; // over m_source; what the recognizers read
    std::unique_ptr<Utils::SubsetDataView> m_runView;
    ScanMemo m_memo;
    // The finds of the run that reach beyond the current position (overlapping mode).
    std::vector<OpenFind> m_openFinds;
    std::vector<SignatureTrieNode> m_signatureTrie; // empty until first built; node 0 is the root
    bool m_overlapping = true;
    // Advanced by the content types whenever one is enabled or disabled.
    EnabledTypesGeneration m_enabledTypes;
    // Its count when the signature index was last built.
    std::uint64_t m_indexedEnabledTypes = 0;
    std::vector<std::unique_ptr<ContentTypeImpl>> m_contentTypes;
    std::vector<ContentScreen> m_screens;       // by type index; null where a type has none
    std::vector<std::uint32_t> m_screenReaches; // by type index: the bytes its screen reads
    std::deque<QueuedFind> m_found;
    std::map<std::string, std::uint32_t> m_typeIndexByName;
    std::vector<SignatureRef> m_offsetSignatures;
    bool m_indexStale = true;
    std::uint64_t m_currentBlock = 0;
    std::uint64_t m_blockCount = 0;
    std::uint64_t m_furthestEnd = 0;
    std::uint32_t m_blockBegin = 0;
    std::uint32_t m_blockEnd = 0;
    Utils::Result m_lastError = Utils::resOK;
    std::vector<std::uint32_t> m_disableCounts;
    std::multimap<std::uint64_t, std::uint32_t> m_temporaryDisables;

    // Run constants and per-position scratch, kept so that examining a position
    // allocates nothing.
    std::uint32_t m_unitSize = 0;
    std::uint64_t m_sourceExtent = 0;
    // Finds are cut at (or refused past) this offset: the end of the scanned source.
    std::uint64_t m_scanEnd = 0;
    std::uint64_t m_nextReenable = std::numeric_limits<std::uint64_t>::max();
    std::vector<OffsetCheck> m_offsetChecks;
    // The positions where a signature may stand, from their first bytes: lets the
    // in-memory pass step over most positions 64 at a time.
    SignatureScreen m_screen;
    // Whether every offset signature is in the screen; when not, each position is tested
    // by isQuiet alone.
    bool m_screenComplete = true;
    // Bytes the in-memory pass needs from each position: the furthest signature end.
    std::uint32_t m_maxReach = 16;
    std::uint64_t m_indexGeneration = 0;
    // The source's bytes from the current block's first position; null when they must
    // be fetched again (after anything else read through the source).
    const std::uint8_t* m_blockData = nullptr;
    std::uint64_t m_blockFirst = 0;
    std::uint32_t m_blockNeed = 0;
    // Where the in-memory pass stands in the current block: the screen's answer for the
    // window of positions [windowBase, windowBase + 64) of the span.
    struct QuietScan {
        bool valid = false;
        std::uint64_t generation = 0;
        bool hasWindow = false;
        std::uint32_t windowBase = 0;
        std::uint64_t windowBits = 0;
    };
    QuietScan m_scan;
    std::vector<SignatureRef> m_gathered;
    std::vector<Candidate> m_candidates;
    ContentAnalyzerStatistics m_statistics;
};

} // namespace ContentRecognition
