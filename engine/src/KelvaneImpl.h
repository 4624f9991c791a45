#pragma once

#include "core/src/CriticalSection.h"
#include "core/src/DataView.h"
#include "core/src/DefectHandler.h"
#include "core/src/ReadCompletionHandler.h"
#include "core/src/Result.h"
#include "devices/src/DeviceManager.h"
#include "engine/src/DefectRecord.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/EventHandler.h"
#include "engine/src/ScanRange.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ContentRecognition {
class ContentAnalyzer;
struct FoundContent;
} // namespace ContentRecognition

namespace DeviceUtils {
class BlockReaderCache;
}

namespace FileSystems {
class VolumeImpl;
class VolumeObjectImpl;
} // namespace FileSystems

namespace KV {

class WriterThread;

// The recovery engine. It keeps the device references, the enabled file types and the
// scan settings, and runs one scan at a time on the calling thread: it opens the
// device's block reader, puts the shared read cache and the writer thread in front of
// it, runs the content scan or the file-system scan, then drains the writer and tears
// everything down. The read
// cache reports every read to it (onReadCompleted, onDefect, on the read-ahead thread);
// it turns them into position and defect calls of the listener and into progress reports
// at most every 500 ms.
//
// Threads: every operation belongs to the thread that owns the engine, except pause,
// resume, cancel, isScanning and setReadCacheParameter, which any thread may call while
// another is inside scan.
class KelvaneImpl : public DeviceUtils::ReadCompletionHandler, public DeviceUtils::DefectHandler {
public:
    // The read cache's budget: twice the maximum read-ahead (4 MiB) and room for the
    // writer thread, which copies found files from behind the scan position. More only
    // costs the first touch of more memory.
    static constexpr std::uint32_t kDefaultCacheSize = 0x1000000;
    // The read cache's chunk size for scans: large sequential reads, few per-chunk costs.
    static constexpr std::uint32_t kScanChunkSize = 0x40000;
    static constexpr std::uint32_t kMinimumCacheSize = 0x80000;
    // What a content scan keeps of the read cache beyond its read-ahead while older
    // chunks are idle: the chunks just behind the scan position, which the parsers read
    // back into. Chunks of files still waiting for the writer are kept besides (the
    // cache's recycle floor); the rest of the budget is touched only when chunks are held
    // beyond that.
    static constexpr std::uint32_t kScanTrailBytes = 0x200000;
    static constexpr std::uint64_t kReportIntervalMilliseconds = 500;
    static constexpr std::uint32_t kPauseStepMilliseconds = 100;
    static constexpr std::uint32_t kDrainStepMilliseconds = 20;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::uint64_t()>;

    // Uses manager (not owned); without one the engine creates its own and deletes it at
    // the end.
    explicit KelvaneImpl(Devices::DeviceManager* manager);
    ~KelvaneImpl() override;

    KelvaneImpl(const KelvaneImpl&) = delete;
    KelvaneImpl& operator=(const KelvaneImpl&) = delete;

    void setEventHandler(EventHandler* handler) { m_listener.store(handler); }
    bool isScanning() const { return m_scanning.load(); }

    // Settings: resBusy while scanning.
    Utils::Result setFileSystemScan(int mode);
    Utils::Result setContentOverlapping(bool overlapping);
    Utils::Result setOnlyDeletedFiles(bool onlyDeleted);
    Utils::Result setFileSystemScanLevel(int level);
    Utils::Result setFileSystemOption(int option);
    // resInvalidParameter unless begin < end.
    Utils::Result setSectorRange(std::uint32_t begin, std::uint32_t end);
    // Accepted with a virtual block size of 0 and begin and end 0, or with a non-zero one
    // and begin and end both 0 or begin < end; else resInvalidParameter.
    Utils::Result setBlockRange(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end);
    // resInvalidParameter below 0x80000 bytes.
    Utils::Result setCacheSize(std::uint32_t bytes);
    std::uint32_t getCacheSize() const { return m_cacheSize; }
    // Stored, and handed to a running scan's read cache at once. Scanning does not
    // depend on it.
    Utils::Result setReadCacheParameter(float value);
    float getReadCacheParameter() const { return m_readCacheParameter.load(); }

    int getFileSystemScan() const { return m_fileSystemScan; }
    bool isContentOverlapping() const { return m_contentOverlapping; }
    bool isOnlyDeletedFiles() const { return m_onlyDeletedFiles; }
    int getFileSystemScanLevel() const { return m_fileSystemScanLevel; }
    int getFileSystemOption() const { return m_fileSystemOption; }
    const ScanRange& getScanRange() const { return m_range; }

    // resInactive when not scanning; pause answers resInvalidParameter when already
    // paused, resume when not paused.
    Utils::Result pause();
    Utils::Result resume();
    Utils::Result cancel();

    // resBusy while scanning. Refreshes the device manager and binds every kept reference
    // to the newly listed device with its identifier; references of vanished devices are
    // deleted, new devices get new references at the end of their list.
    Utils::Result refreshDevices();
    // Rebinds the virtual references to the manager's image files, as refreshDevices does,
    // and leaves the disk and volume lists as they are: image files survive a refresh.
    Utils::Result refreshImageDevices();
    std::uint32_t getLogicalDeviceCount() const { return static_cast<std::uint32_t>(m_logical.size()); }
    std::uint32_t getPhysicalDeviceCount() const { return static_cast<std::uint32_t>(m_physical.size()); }
    std::uint32_t getVirtualDeviceCount() const { return static_cast<std::uint32_t>(m_virtual.size()); }
    DeviceReference* getLogicalDevice(std::uint32_t index) const;
    DeviceReference* getPhysicalDevice(std::uint32_t index) const;
    DeviceReference* getVirtualDevice(std::uint32_t index) const;
    // The first reference whose identifier equals the text byte for byte; null when none.
    DeviceReference* findLogicalDevice(const char* identifier) const;
    DeviceReference* findPhysicalDevice(const char* identifier) const;
    DeviceReference* findVirtualDevice(const char* identifier) const;
    // resBusy while scanning, else the device manager's answer; the reference appears
    // after the next refreshDevices.
    Utils::Result addVirtualDevice(const std::string& path, std::uint32_t blockSize, std::uint64_t startOffset,
                                   std::uint64_t endOffset);
    // resBusy; resNotFound without a virtual reference of that identifier; else the device
    // manager's answer, and on success the reference is deleted.
    Utils::Result removeVirtualDevice(const std::string& identifier);

    // The file types of every content type, ascending, no repeats.
    std::uint32_t getFileTypeCount() const { return static_cast<std::uint32_t>(m_knownFileTypes.size()); }
    // 0 for an index not below the count.
    std::uint32_t getFileType(std::uint32_t index) const;
    bool isFileTypeEnabled(std::uint32_t fileType) const;
    void setFileTypeEnabled(std::uint32_t fileType, bool enabled);

    // A quick check, outside any scan, of the FAT layouts that the device's first sector
    // shows: each layout found counts as likely when it scores at least 0.999, else as
    // unlikely. resBusy while scanning; resInvalidParameter for a null counter; resNotFound
    // when no logical, physical or virtual reference has the identifier; resNotReady when
    // the device is not ready or empty; the reader's error when it cannot be opened; else
    // the layout search's answer. Both counters are 0 unless it succeeds.
    Utils::Result analyzeDevice(const char* identifier, std::uint32_t* likely, std::uint32_t* unlikely);

    // Scans the device. resBusy while a scan runs, resInvalidParameter for null,
    // resNotReady, resInvalidConfiguration when the block or sector range does not fit the
    // device or a file-system level or option lies outside 0 to 2 (nothing is opened or
    // reported then), the device's or read cache's error when it cannot be read, else the
    // content or file-system scan's result (resCancelled when cancelled).
    //
    // The file-system scan (setFileSystemScan non-zero) searches FAT layouts (level 0:
    // the first sector only, 1: windows of 4096 sectors from the start and behind every
    // volume found, 2: every sector), rebuilds their volumes (option 0: the directories the
    // tables lead to; 1: also directories found in the data areas; 2: also the directory
    // sectors the layout search found, which rebuilds volumes without boot sector or
    // FATs), and reports each file with its name, folder path and deleted flag in the
    // order its data lie on the device. Progress runs in three thirds of 100000 (layout
    // search, volumes, bytes written) and ends at 300000.
    static constexpr std::uint64_t kFileSystemProgressThird = 100000;
    static constexpr std::uint32_t kMaxPendingFileSystemJobs = 4;
    Utils::Result scan(DeviceReference* reference);

    // For the scan modes: store progress and report it (at most every 500 ms).
    void setProgress(std::uint64_t done, std::uint64_t total);
    void reportProgress();
    // Hands every finished job to the listener; waits at most waitMilliseconds for the first.
    void processWriterResults(std::uint32_t waitMilliseconds = 0);

    bool onReadCompleted(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    bool onDefect(std::uint64_t firstBlock, std::uint32_t blockCount) override;

    // Replaces the monotonic millisecond clock of progress pacing (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    using ReferenceList = std::vector<std::unique_ptr<DeviceReference>>;

    template <class DeviceT>
    void rebindReferences(ReferenceList& references, std::vector<std::string> noted, std::uint32_t count,
                          const std::function<DeviceT*(std::uint32_t)>& listed,
                          DeviceT* DeviceReference::*slot);
    static DeviceReference* findReference(const ReferenceList& references, const char* identifier);
    static std::vector<std::string> noteIdentifiers(const ReferenceList& references);

    Utils::Result runScan(Devices::Device& device, ScanRange range);
    Utils::Result scanContent(Utils::DataView& view, std::uint64_t blockCount, const ScanRange& range);
    Utils::Result scanFileSystem(Utils::DataView& view);
    // True when the file was queued on the writer thread.
    bool reportFileSystemFile(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file);
    // Sleeps in 100 ms steps, collecting the writer's results, while paused and not
    // cancelled.
    void waitWhilePaused();
    void enableContentTypes();
    void reportContentFile(const ContentRecognition::FoundContent& found);
    void keepChunksInUse(std::uint64_t scanOffset);
    void waitForWriterLag(std::uint64_t scanOffset);
    std::uint64_t oldestPendingInCache() const;
    void waitForWriter();
    void resetProgressCounters();
    void reportProgressNow(bool force);
    void answered(bool answer);
    std::uint64_t now() const { return m_clock(); }

    std::unique_ptr<ContentRecognition::ContentAnalyzer> m_analyzer;
    Devices::DeviceManager* m_deviceManager;
    bool m_ownsDeviceManager;
    std::vector<std::uint32_t> m_knownFileTypes;
    std::set<std::uint32_t> m_enabledFileTypes;
    ReferenceList m_logical;
    ReferenceList m_physical;
    ReferenceList m_virtual;
    std::atomic<EventHandler*> m_listener{nullptr};

    // The running scan's read cache, guarded by m_cacheMutex for the calls that may come
    // from other threads.
    std::mutex m_cacheMutex;
    DeviceUtils::BlockReaderCache* m_readCache = nullptr;
    std::atomic<bool> m_scanning{false};
    std::unique_ptr<WriterThread> m_writer;
    // The running scan's unreadable blocks, in the read cache's blocks.
    std::unique_ptr<DefectRecord> m_defects;
    std::uint32_t m_readBlockSize = 0;
    std::uint64_t m_baseOffset = 0;
    // How far a content scan may run ahead of the oldest file the writer has still to
    // copy: what the read cache can keep besides its read-ahead and a file being measured.
    std::uint64_t m_writerLagLimit = 0;
    // The first device byte past what the running scan can read, counted like m_baseOffset.
    std::uint64_t m_readableEnd = 0;

    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_pauseRequested{false};
    std::uint64_t m_progressDone = 0;
    std::uint64_t m_progressTotal = 0;
    std::uint64_t m_bytesQueued = 0;
    std::uint64_t m_bytesWritten = 0;

    std::uint32_t m_cacheSize = kDefaultCacheSize;
    std::atomic<float> m_readCacheParameter{0.0f};
    ScanRange m_range;
    bool m_contentOverlapping = true;
    bool m_onlyDeletedFiles = false;
    int m_fileSystemScanLevel = 1;
    int m_fileSystemOption = 0;
    int m_fileSystemScan = 0;

    // Guards the byte counters and the report times, which the read-ahead thread and the
    // scan thread both touch. Times are milliseconds of m_clock.
    Threads::CriticalSection m_lock;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_lastReportTime = 0;
    std::uint64_t m_totalBytesRead = 0;
    std::uint64_t m_intervalBytesRead = 0;
    Clock m_clock;
};

} // namespace KV
