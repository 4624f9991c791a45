#pragma once

#include "core/src/DefectHandler.h"
#include "core/src/ReadCompletionHandler.h"
#include "core/src/Result.h"
#include "engine/src/DefectRecord.h"
#include "engine/src/DeviceReaderLease.h"
#include "engine/src/PublishedScan.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace Devices {
class Device;
}

namespace DeviceUtils {
class BlockReaderCache;
}

namespace Utils {
class BlockReader;
class SubsetBlockReader;
} // namespace Utils

namespace KV {

class FindChecks;
class ScanContext;
class WriterThread;
struct ScanRange;

// What one scan run holds: the device's reader (within the block range when one is set),
// the read cache in front of it, the writer thread that copies found files out of the
// cache, the checks of the files whose verdicts wait for their bytes to be copied, the
// record of unreadable blocks and where the run's bytes lie on the device. It is the
// running session of the engine's publication from construction on; its end stops the
// writer and the checks, withdraws the cache, ends the cache (and with it the read-ahead
// thread) and only then ends the scanning state, however the run ends.
class ScanSession final : public DeviceUtils::DefectHandler {
public:
    // The read cache's chunk size for scans: large sequential reads, few per-chunk costs.
    static constexpr std::uint32_t kScanChunkSize = 0x40000;
    // What a content scan keeps of the read cache beyond its read-ahead while older
    // chunks are idle: the chunks just behind the scan position, which the parsers read
    // back into. Chunks of files still waiting for the writer are kept besides (the
    // cache's recycle floor); the rest of the budget is touched only when chunks are held
    // beyond that.
    static constexpr std::uint32_t kScanTrailBytes = 0x200000;

    struct CacheSettings {
        std::uint32_t memoryLimit = 0;
        float readCacheParameter = 0.0f;
        // A content scan reads in one sweep and keeps only a small working set.
        bool contentScan = true;
    };

    explicit ScanSession(PublishedScan& published);
    ~ScanSession() override;

    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Opens the device's reader, narrowed to the range's blocks when it has a block range.
    // The device's error when it cannot be opened.
    Utils::Result openReader(Devices::Device& device, const ScanRange& range);
    // Puts the read cache in front of the open reader with reads and defects (not owned)
    // as its handlers (the session records each defect before defects hears of it),
    // publishes the cache and the scanning state and starts the writer thread. The
    // cache's error, or resInternalError when the thread cannot start. checkStop (may be
    // null, not owned): once raised, the checks of found files end (FindChecks).
    Utils::Result start(const CacheSettings& settings, DeviceUtils::ReadCompletionHandler& reads,
                        DeviceUtils::DefectHandler& defects, const std::atomic<bool>* checkStop = nullptr);

    // Valid after a successful start.
    DeviceUtils::BlockReaderCache& getCache() { return *m_cache; }
    // Null before a successful start.
    WriterThread* getWriter() const { return m_writer.get(); }
    // Calls use with the cache under the publication's lock, which keeps out threads that
    // change its settings meanwhile.
    template <class Use>
    void withPublishedCache(Use&& use)
    {
        m_published.withCache(std::forward<Use>(use));
    }

    // The block size and count of the reader that the run reads through.
    std::uint32_t getReadBlockSize() const { return m_readBlockSize; }
    std::uint64_t getBlockCount() const { return m_blockCount; }
    // The device byte where the run's first block lies.
    std::uint64_t getBaseOffset() const { return m_baseOffset; }
    // The first device byte past what the run can read, counted like the base offset.
    std::uint64_t getReadableEnd() const { return m_readableEnd; }
    // How far a content scan may run ahead of the oldest file the writer has still to
    // copy: what the read cache can keep besides its read-ahead and a file being measured.
    std::uint64_t getWriterLagLimit() const { return m_writerLagLimit; }

    // Hands every finished file of the writer to the context's listener, which takes its
    // writer, reporting progress after each; waits at most waitMilliseconds for the first,
    // or with gather above 1 for that many (at most as many as are pending). A file whose
    // verdict waits for its check goes to the checks first, and to the listener once they
    // have ended: those are handed on here too. While as many files wait for their checks as
    // the checks hold, this waits for one to end (the scan holds back only so).
    void processWriterResults(std::uint32_t waitMilliseconds, ScanContext& context, std::uint32_t gather = 1);
    // Collects the writer's results until every queued file is back, and then the checks'
    // until every file's verdict has come; after a cancel the writer drops what it has not
    // begun and the checks are stopped (their files handed on not verified).
    void waitForWriter(ScanContext& context);
    // Files written whose verdicts wait for their checks, their bytes, and the bytes of the
    // files whose checks have ended.
    std::size_t getFilesBeingChecked() const;
    std::uint64_t getBytesBeingChecked() const;
    std::uint64_t getBytesChecked() const;
    // Bytes of the files the writer has handed back.
    std::uint64_t getBytesWritten() const { return m_bytesWritten; }

    // On the read-ahead thread: records the blocks, then hands them on.
    bool onDefect(std::uint64_t firstBlock, std::uint32_t blockCount) override;

private:
    void configureCache(const CacheSettings& settings);
    // Hands the checks' settled files to the context's listener, waiting at most the time for
    // one when none has settled; how many.
    std::size_t collectChecks(std::uint32_t waitMilliseconds, ScanContext& context);
    // Tells the context how the checks stand.
    void tellChecks(ScanContext& context) const;

    PublishedScan& m_published;
    std::unique_ptr<DeviceReaderLease> m_lease;
    std::unique_ptr<Utils::SubsetBlockReader> m_subset;
    Utils::BlockReader* m_reader = nullptr;
    DefectRecord m_defects;
    DeviceUtils::DefectHandler* m_defectHandler = nullptr;
    std::unique_ptr<DeviceUtils::BlockReaderCache> m_cache;
    std::unique_ptr<WriterThread> m_writer;
    std::unique_ptr<FindChecks> m_checks;
    // The medium's reading is over (waitForWriter): only the writer and the checks are left.
    bool m_readDone = false;
    std::uint32_t m_readBlockSize = 0;
    std::uint64_t m_blockCount = 0;
    std::uint64_t m_baseOffset = 0;
    std::uint64_t m_readableEnd = 0;
    std::uint64_t m_writerLagLimit = 0;
    std::uint64_t m_bytesWritten = 0;
};

} // namespace KV
