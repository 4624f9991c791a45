#pragma once

#include "core/src/CriticalSection.h"
#include "core/src/DefectHandler.h"
#include "core/src/ReadCompletionHandler.h"
#include "core/src/Result.h"
#include "devices/src/DeviceManager.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/DeviceReferenceList.h"
#include "engine/src/EventHandler.h"
#include "engine/src/PublishedScan.h"
#include "engine/src/ScanContext.h"
#include "engine/src/ScanRange.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ContentRecognition {
class ContentAnalyzer;
}

namespace KV {

class ScanSession;

// The recovery engine. It keeps the device references, the enabled file types and the
// scan settings, and runs one scan at a time on the calling thread: a ScanSession opens
// the device's block reader and puts the shared read cache and the writer thread in front
// of it, a ContentScan or a FileSystemScan runs, seeing the engine as its ScanContext,
// then the session drains the writer and its end tears everything down. The read
// cache reports every read to it (onReadCompleted, onDefect, on the read-ahead thread);
// it turns them into position and defect calls of the listener and into progress reports
// at most every 500 ms.
//
// Threads: every operation belongs to the thread that owns the engine, except pause,
// resume, cancel, stopFinding, isScanning and setReadCacheParameter, which any thread may
// call while another is inside scan.
class KelvaneImpl : public DeviceUtils::ReadCompletionHandler,
                    public DeviceUtils::DefectHandler,
                    private ScanContext {
public:
    // The read cache's budget: twice the maximum read-ahead (4 MiB) and room for the
    // writer thread, which copies found files from behind the scan position. More only
    // costs the first touch of more memory.
    static constexpr std::uint32_t kDefaultCacheSize = 0x1000000;
    static constexpr std::uint32_t kMinimumCacheSize = 0x80000;
    static constexpr std::uint64_t kReportIntervalMilliseconds = 500;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::uint64_t()>;

    // Uses manager (not owned); without one the engine creates its own and deletes it at
    // the end.
    explicit KelvaneImpl(Devices::DeviceManager* manager);
    ~KelvaneImpl() override;

    KelvaneImpl(const KelvaneImpl&) = delete;
    KelvaneImpl& operator=(const KelvaneImpl&) = delete;

    void setEventHandler(EventHandler* handler) { m_listener.store(handler); }
    bool isScanning() const { return m_published.isScanning(); }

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
    // Directories of the last file-system scan cut at the format's limit of 65,536 entries.
    std::uint32_t getCutDirectoryCount() const { return m_cutDirectories; }
    // Bytes of the last scan's medium's volumes (or partitions) that lie past its end.
    std::uint64_t getBytesPastMediumEnd() const { return m_bytesPastEnd; }
    const ScanRange& getScanRange() const { return m_range; }

    // resInactive when not scanning; pause answers resInvalidParameter when already
    // paused, resume when not paused.
    Utils::Result pause();
    Utils::Result resume();
    Utils::Result cancel();
    // resInactive when not scanning; see Kelvane::stopFinding.
    Utils::Result stopFinding();

    // resBusy while scanning. Refreshes the device manager and binds every kept reference
    // to the newly listed device with its identifier; references of vanished devices are
    // deleted, new devices get new references at the end of their list.
    Utils::Result refreshDevices();
    // Rebinds the virtual references to the manager's image files, as refreshDevices does,
    // and leaves the disk and volume lists as they are: image files survive a refresh.
    Utils::Result refreshImageDevices();
    std::uint32_t getLogicalDeviceCount() const { return m_logical.size(); }
    std::uint32_t getPhysicalDeviceCount() const { return m_physical.size(); }
    std::uint32_t getVirtualDeviceCount() const { return m_virtual.size(); }
    DeviceReference* getLogicalDevice(std::uint32_t index) const { return m_logical.get(index); }
    DeviceReference* getPhysicalDevice(std::uint32_t index) const { return m_physical.get(index); }
    DeviceReference* getVirtualDevice(std::uint32_t index) const { return m_virtual.get(index); }
    // The first reference whose identifier equals the text byte for byte; null when none.
    DeviceReference* findLogicalDevice(const char* identifier) const { return m_logical.find(identifier); }
    DeviceReference* findPhysicalDevice(const char* identifier) const { return m_physical.find(identifier); }
    DeviceReference* findVirtualDevice(const char* identifier) const { return m_virtual.find(identifier); }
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
    bool isFileTypeEnabled(std::uint32_t fileType) const override;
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
    // order its data lie on the device (see FileSystemScan). Progress runs in three thirds
    // of 100000 (layout search, volumes, bytes written) and ends at 300000.
    Utils::Result scan(DeviceReference* reference);

    // For the scan modes: store progress and report it (at most every 500 ms).
    void setProgress(std::uint64_t done, std::uint64_t total) override;
    void reportProgress() override;
    // Hands every finished job to the listener; waits at most waitMilliseconds for the first.

    bool onReadCompleted(std::uint64_t firstBlock, std::uint32_t blockCount) override;
    bool onDefect(std::uint64_t firstBlock, std::uint32_t blockCount) override;

    // Replaces the monotonic millisecond clock of progress pacing (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    Utils::Result runScan(Devices::Device& device, const ScanRange& range);
    // Runs the set scan mode through a view of the session's cache.
    Utils::Result runScanMode(ScanSession& session, const ScanRange& range);
    void sendProgress(bool force);
    std::uint64_t now() const { return m_clock(); }

    // ScanContext
    EventHandler* getListener() const override { return m_listener.load(); }
    void answered(bool answer) override;
    bool isCancelRequested() const override { return m_cancelRequested.load(); }
    bool isPauseRequested() const override { return m_pauseRequested.load(); }
    bool isStopFindingRequested() const override { return m_stopFindingRequested.load(); }
    const std::atomic<bool>* getCancelFlag() const override { return &m_cancelRequested; }
    void resetProgressCounters() override;
    void reportProgressNow(std::uint64_t done, std::uint64_t total) override;
    void setChecks(std::uint32_t filesWaiting, std::uint64_t bytesWaiting, std::uint64_t bytesChecked,
                   bool readDone) override;

    std::unique_ptr<ContentRecognition::ContentAnalyzer> m_analyzer;
    Devices::DeviceManager* m_deviceManager;
    bool m_ownsDeviceManager;
    std::vector<std::uint32_t> m_knownFileTypes;
    std::set<std::uint32_t> m_enabledFileTypes;
    DeviceReferenceList m_logical;
    DeviceReferenceList m_physical;
    DeviceReferenceList m_virtual;
    std::atomic<EventHandler*> m_listener{nullptr};

    // Whether a scan runs, its read cache for the calls that may come from other threads,
    // and its session.
    PublishedScan m_published;
    // The block size of the running scan's reader, which turns the cache's reads into bytes.
    std::uint32_t m_readBlockSize = 0;

    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_pauseRequested{false};
    std::atomic<bool> m_stopFindingRequested{false};
    // Raised with either of the two above.
    std::atomic<bool> m_checkStopRequested{false};
    std::uint64_t m_progressDone = 0;
    std::uint64_t m_progressTotal = 0;
    // The checks as last told, the medium's bytes of the running scan, and when the checks
    // were last told of.
    CheckProgress m_checks;
    std::uint64_t m_lastChecksReport = 0;

    std::uint32_t m_cacheSize = kDefaultCacheSize;
    std::atomic<float> m_readCacheParameter{0.0f};
    ScanRange m_range;
    bool m_contentOverlapping = true;
    bool m_onlyDeletedFiles = false;
    int m_fileSystemScanLevel = 1;
    int m_fileSystemOption = 0;
    int m_fileSystemScan = 0;
    std::uint32_t m_cutDirectories = 0;
    std::uint64_t m_bytesPastEnd = 0;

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
