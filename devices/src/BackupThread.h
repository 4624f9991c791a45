#pragma once

#include "core/src/BlockReader.h"
#include "core/src/CriticalSection.h"
#include "core/src/Result.h"
#include "core/src/Thread.h"
#include "core/src/UniqueFd.h"
#include "devices/src/ImageCopyMap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices {

class Device;
namespace Linux {
class ScanSourceGuard;
}

// Copies a whole device, block by block, into an image file on a thread of its own, so that
// a failing card can be scanned from the copy. The device is the one the engine's device
// reference holds (DeviceReference::getDevice()), so this layer needs no engine; it is read
// through its own reader (openReader): read-only, exactly its size, and for an image file
// the right byte range of it. The device must not be refreshed or deleted while the copy
// runs; the copy thread is the only one that uses it then.
//
// Unreadable blocks do not stop the copy. Pass 1 copies whole chunks and passes over a
// chunk whose read fails; pass 2 halves every failed chunk down to single blocks; pass 3
// tries the blocks still unreadable again (retries times). Unreadable blocks stay zero in
// the image. The image is written as "<destination>.partial" beside a map of every block
// ("<destination>.map", see ImageCopyMap), saved now and then and at the end, and renamed
// to the destination once every block was tried; the map then names the finished image by
// a digest of samples of its bytes (ImageSampleDigest), by which a scan of the image knows
// the map for its own. A stop, a crash or a full disk leaves the partial image and the map,
// and a copy with resume set goes on from them when the map names the same source, block
// size and block count (the digest goes while it writes, and comes anew at its end). While a copy writes the partial image
// it holds a lock on it: another copy to the same destination, resuming or overwriting,
// is refused with resSharingViolation and touches nothing.
//
// Nothing is ever written to the source: the destination (and its partial image and map)
// must be a regular file or a new name, and is refused when it is the source itself, a
// device node, or lies on the source device or a partition of its disk. New files are made
// exclusively with mode 0600 without following links; an existing destination is replaced
// only when overwriting was asked for, and then only by the finished image.
//
// Results: resOK when every block was read; resIOError when the copy ran to the end but
// blocks stayed unreadable (getUnreadableBlockCount counts them; the image is complete
// otherwise); resCancelled after a stop request; resIncompleteIO after a short or failed
// write; resOutOfSpace when the partial image cannot be given its size; resNotReady for a
// device without medium (before any file is made); resAlreadyExists for an existing
// destination, partial image or map that may not be touched; resSharingViolation for a
// partial image another copy is writing; resAccessDenied when the
// destination lies on the source (isDestinationOnSource then tells so, as a source that
// refuses to open gives the same result); resInvalidParameter for a destination that is no regular
// file; resInvalidConfiguration for a map that is damaged or names another source; the
// mapped system error when a file cannot be opened or made.
class BackupThread : public Threads::Thread {
public:
    static constexpr std::uint32_t kBlocksPerChunk = 1024;
    // Chunks of large blocks are cut down so that one chunk's buffer stays this small.
    static constexpr std::uint32_t kMaxChunkBytes = 16u << 20;

    struct Options {
        // Replace an existing destination with the finished image, and start afresh over a
        // partial image and map that an earlier copy left.
        bool overwrite = false;
        // Go on from the partial image and map an earlier copy left.
        bool resume = false;
        // How often pass 3 tries each block that is still unreadable.
        std::uint32_t retries = 1;
        // How often the map is saved while the copy runs.
        std::uint32_t mapIntervalMilliseconds = 5000;
        // Reads at most this many bytes a second (0: as fast as the device goes).
        std::uint64_t maxBytesPerSecond = 0;
        // Where the kernel's view of the block devices is read, to know the source's disk.
        std::string sysRoot = "/sys";
    };

    // Takes the device's block count and size now; the thread is not started (start()).
    BackupThread(Device& device, std::string destination);
    BackupThread(Device& device, std::string destination, Options options);
    // Requests a stop and waits for the copy to end.
    ~BackupThread() override;

    // The percentage 0 to 100: of the blocks the first pass has dealt with, at most 99
    // until every pass has ended, then 100.
    std::uint32_t getProgress();
    // Stores the percentage under the lock; the copy calls it only when the value changes.
    virtual void setProgress(std::uint32_t percentage);

    // True once the thread has ended (and was joined).
    bool isFinished();
    // resBusy while the copy runs; then its result.
    Utils::Result getResult();

    std::uint64_t getBlockCount() const { return m_blockCount; }
    std::uint32_t getBlockSize() const { return m_blockSize; }
    // Whether the copy was refused because the destination, its partial image or its map lies
    // on the source (final once finished).
    bool isDestinationOnSource() const { return m_destinationOnSource.load(std::memory_order_relaxed); }
    // Blocks copied and blocks found unreadable so far (final once finished).
    std::uint64_t getCopiedBlockCount() const { return m_copiedBlocks.load(std::memory_order_relaxed); }
    std::uint64_t getUnreadableBlockCount() const { return m_unreadableBlocks.load(std::memory_order_relaxed); }
    // Runs of unreadable blocks, once the copy has ended (stopped or finished).
    std::uint64_t getUnreadableRangeCount() const { return m_unreadableRanges.load(std::memory_order_relaxed); }
    // The pass running (1 to 3), 0 before the first.
    std::uint32_t getPass() const { return m_pass.load(std::memory_order_relaxed); }
    // How often the map was saved.
    std::uint32_t getMapSaveCount() const { return m_mapSaves.load(std::memory_order_relaxed); }

    const std::string& getDestination() const { return m_destination; }
    static std::string partialPathOf(const std::string& destination) { return destination + ".partial"; }
    static std::string mapPathOf(const std::string& destination) { return destination + ".map"; }
    // Whether path can be copied block by block: a block device, or a regular file that is
    // not one of the kernel's own (proc, sysfs and the like).
    static bool isCopyableSource(const char* path);

protected:
    std::uint32_t run() override;

private:
    using Clock = std::chrono::steady_clock;

    Utils::Result copy();
    Utils::Result checkSource();
    Utils::Result checkDestination();
    // Takes the lock of an existing partial image, refusing one another copy still writes.
    Utils::Result lockPartialImage();
    Utils::Result openSource();
    Utils::Result prepareMap();
    Utils::Result openPartialImage();
    Utils::Result copyChunks();
    Utils::Result splitFailedChunks();
    Utils::Result splitPiece(std::uint64_t first, std::uint32_t count);
    Utils::Result retryUnreadableBlocks();
    Utils::Result finish();
    // Reads count blocks at first into the buffer: resOK with ok telling whether the read
    // succeeded, or resCancelled when a stop was requested meanwhile.
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, bool& ok);
    // Writes the buffer's count blocks at first into the image and marks them copied.
    Utils::Result writeBlocks(std::uint64_t first, std::uint32_t count, ImageCopyMap::EBlockState from);
    // Reads and writes one piece; unreadable pieces get the state given.
    Utils::Result copyPiece(std::uint64_t first, std::uint32_t count, ImageCopyMap::EBlockState from,
                            ImageCopyMap::EBlockState onFailure, bool& ok);
    // Gives blocks that all had the state from a new state, keeping the counters.
    void markBlocks(std::uint64_t first, std::uint64_t count, ImageCopyMap::EBlockState from,
                    ImageCopyMap::EBlockState to);
    void updateProgress();
    void saveMapNowAndThen();
    // Syncs the image's data, then saves the map; false (errno in error) when either fails.
    bool saveMap(int& error);
    bool saveMap();
    void throttle(std::uint64_t bytes);
    void closeImage();

    Threads::CriticalSection m_lock;
    std::uint32_t m_progress = 0;
    const std::uint64_t m_blockCount;
    const std::uint32_t m_blockSize;
    std::atomic<Utils::Result> m_result{Utils::resOK};
    Device* m_device;
    const std::string m_destination;
    const Options m_options;

    std::atomic<std::uint64_t> m_copiedBlocks{0};
    std::atomic<std::uint64_t> m_unreadableBlocks{0};
    std::atomic<std::uint64_t> m_unreadableRanges{0};
    std::atomic<std::uint32_t> m_pass{0};
    std::atomic<std::uint32_t> m_mapSaves{0};
    std::atomic<bool> m_destinationOnSource{false};

    // State of the running copy, used by the copy thread only.
    std::uint64_t m_byteSize = 0; // the source's exact length (an image file may end mid-block)
    std::string m_sourceIdentifier;
    std::unique_ptr<Linux::ScanSourceGuard> m_guard;
    bool m_partialExists = false;
    bool m_mapExists = false;
    bool m_mapMade = false;
    std::uint64_t m_untriedBlocks = 0;
    std::uint32_t m_chunkBlocks = kBlocksPerChunk;
    std::unique_ptr<Utils::BlockReader> m_reader;
    int m_image = -1;
    // Holds the partial image's lock (Files::PartFileLock) while this copy writes it, up to
    // its final name: another copy neither goes on from it nor starts afresh over it.
    Utils::UniqueFd m_partialLock;
    ImageCopyMap m_map;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_lastPercentage = 0;
    Clock::time_point m_lastMapSave;
    Clock::time_point m_rateStart;
    std::uint64_t m_rateBytes = 0;
};

} // namespace Devices
