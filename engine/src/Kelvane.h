#pragma once

#include "core/src/Result.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/EventHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Devices {
class DeviceManager;
}

namespace KV {

class KelvaneImpl;

// The recovery engine as the application sees it: one object that owns the engine and
// forwards every call to it. Setters and device operations answer resBusy while a scan
// runs; pause, resume, cancel and stopFinding answer resInactive when none runs; a
// cancelled scan ends with resCancelled.
class Kelvane {
public:
    // A new engine over manager (not owned), or over a device manager of its own that it
    // deletes at the end. Allocation failure throws std::bad_alloc.
    static std::unique_ptr<Kelvane> create(Devices::DeviceManager* manager = nullptr);
    ~Kelvane();

    Kelvane(const Kelvane&) = delete;
    Kelvane& operator=(const Kelvane&) = delete;

    // Null clears it. The listener must outlive every scan it is installed for.
    void setEventHandler(EventHandler* handler);
    bool isScanning() const;

    // The scan kind and its settings; applyScanMode (ScanMode.h) sets them together for
    // the application's five scan modes.
    // 0 content scan, any other value the file-system scan.
    Utils::Result setFileSystemScan(int mode);
    // Content scan: whether finds may overlap (default true).
    Utils::Result setContentOverlapping(bool overlapping);
    // File-system scan: report deleted files only (default false).
    Utils::Result setOnlyDeletedFiles(bool onlyDeleted);
    // File-system scan: where FAT layouts are searched (default 1). 0: the first sector
    // only (a partition table or a boot sector there); 1: the first 4096 sectors and 4096
    // behind every volume found; 2: every sector of the device (finds volumes without
    // partition table or boot sector). Another value: scan answers resInvalidConfiguration.
    Utils::Result setFileSystemScanLevel(int level);
    // File-system scan: how directories are found (default 0). 0: through the FATs from the
    // root directory; 1: also by reading the data areas; 2: also the directory sectors the
    // layout search found (folders of volumes whose boot sector and FATs are gone).
    // Another value: scan answers resInvalidConfiguration.
    Utils::Result setFileSystemOption(int option);
    // The in-block byte offsets the content scan tries, end exclusive (default [0, 1)).
    Utils::Result setSectorRange(std::uint32_t begin, std::uint32_t end);
    Utils::Result setBlockRange(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end);
    Utils::Result setCacheSize(std::uint32_t bytes);
    std::uint32_t getCacheSize() const;
    Utils::Result setReadCacheParameter(float value);
    float getReadCacheParameter() const;

    int getFileSystemScan() const;
    bool isContentOverlapping() const;
    bool isOnlyDeletedFiles() const;
    int getFileSystemScanLevel() const;
    int getFileSystemOption() const;
    // After a file-system scan: how many directories held more entries than the format's
    // limit of 65,536, whose entries past it were not read.
    std::uint32_t getCutDirectoryCount() const;
    // After a scan of either kind: how many bytes of the volumes (or partitions) the medium
    // holds lie past its end, as an image copied short of its card; 0 when it holds them
    // whole. The content scan measures the volumes and partitions its first sectors
    // describe; the file-system scan also those whose files' or folders' chains it found
    // running past the end (and tells those blocks as unreadable).
    std::uint64_t getBytesPastMediumEnd() const;

    Utils::Result pause();
    Utils::Result resume();
    Utils::Result cancel();
    // Ends the running scan once the files found so far are written: no new area is read
    // (nor a paused scan resumed), the writer finishes every file it was given and hands it
    // back as usual, and the scan then ends with resCancelled (resOK when it had reached
    // the device's end). A cancel, unlike this, drops what is still being written.
    Utils::Result stopFinding();

    Utils::Result refreshDevices();
    // The image-file references only, without listing the disks and volumes again: what a
    // scan of an image file needs, at a fraction of the cost of refreshDevices.
    Utils::Result refreshImageDevices();
    std::uint32_t getLogicalDeviceCount() const;
    std::uint32_t getPhysicalDeviceCount() const;
    std::uint32_t getVirtualDeviceCount() const;
    DeviceReference* getLogicalDevice(std::uint32_t index) const;
    DeviceReference* getPhysicalDevice(std::uint32_t index) const;
    DeviceReference* getVirtualDevice(std::uint32_t index) const;
    DeviceReference* findLogicalDevice(const char* identifier) const;
    DeviceReference* findPhysicalDevice(const char* identifier) const;
    DeviceReference* findVirtualDevice(const char* identifier) const;
    // An image file (or the bytes [start, end) of it; both 0: the whole file) as a device
    // of blockSize-byte blocks. A UTF-16 path that is not well-formed names no file
    // (resInvalidParameter); an image whose copy map does not fit it is refused
    // (resInvalidConfiguration; Devices::ImageFileMap::problemOf says why).
    Utils::Result addVirtualDevice(const std::u16string& path, std::uint32_t blockSize, std::uint64_t startOffset,
                                   std::uint64_t endOffset);
    Utils::Result addVirtualDevice(const std::string& path, std::uint32_t blockSize, std::uint64_t startOffset,
                                   std::uint64_t endOffset);
    // The whole file in 512-byte blocks.
    Utils::Result addVirtualDevice(const std::string& path);
    Utils::Result removeVirtualDevice(const std::string& identifier);
    Utils::Result removeVirtualDevice(const std::u16string& path);

    std::uint32_t getFileTypeCount() const;
    std::uint32_t getFileType(std::uint32_t index) const;
    bool isFileTypeEnabled(std::uint32_t fileType) const;
    void setFileTypeEnabled(std::uint32_t fileType, bool enabled);

    // How many FAT layouts the device's first sector shows: likely ones (score at least
    // 0.999) and unlikely ones. resBusy while scanning, resNotFound for an unknown
    // identifier, resNotReady for a device that cannot be read.
    Utils::Result analyzeDevice(const char* identifier, std::uint32_t* likely, std::uint32_t* unlikely);
    // Runs one scan of the device on the calling thread with the settings above; the
    // listener hears of every file found (see EventHandler.h and RecoverableFileInfo.h).
    Utils::Result scan(DeviceReference* reference);

    KelvaneImpl& getImpl() { return *m_impl; }

private:
    explicit Kelvane(std::unique_ptr<KelvaneImpl> impl);

    std::unique_ptr<KelvaneImpl> m_impl;
};

} // namespace KV
