#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace ContentRecognition {
class ContentAnalyzer;
struct FoundContent;
} // namespace ContentRecognition

namespace Utils {
class DataView;
}

namespace KV {

class ScanContext;
class ScanSession;
struct ScanRange;

// One content scan: runs the content analyzer over the session's blocks, offers each file
// it finds of an enabled type to the listener and queues the file on the session's writer
// thread when the listener hands out a writer. It keeps the writer from falling further
// behind than the read cache holds, and the cache from recycling the chunks the writer
// and the recognizers still read. Ending the scan stops the analyzer, which reads through
// the view: keep the view until then.
class ContentScan {
public:
    ContentScan(ContentRecognition::ContentAnalyzer& analyzer, ScanContext& context, ScanSession& session);
    ~ContentScan();

    ContentScan(const ContentScan&) = delete;
    ContentScan& operator=(const ContentScan&) = delete;

    // The analyzer's error, resCancelled when cancelled, else resOK. Tries every in-block
    // offset of the range's sector range; overlapping lets found files overlap.
    Utils::Result run(Utils::DataView& view, bool overlapping, const ScanRange& range);

private:
    void enableContentTypes();
    void reportFinds();
    void reportContentFile(const ContentRecognition::FoundContent& found);
    void keepChunksInUse(std::uint64_t scanOffset);
    void waitForWriterLag(std::uint64_t scanOffset);
    std::uint64_t oldestPendingInCache() const;

    ContentRecognition::ContentAnalyzer& m_analyzer;
    ScanContext& m_context;
    ScanSession& m_session;
};

} // namespace KV
