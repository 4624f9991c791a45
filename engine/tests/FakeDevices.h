/*
 * Stands in for device discovery and block reading in memory, so tests need no hardware. A test
 * fills the manager's description lists, refresh or addVirtualDevice turns entries into device
 * objects, and openReader on a ready device hands out a reader holding its own copy of the medium.
 * Counters belong to the description through a shared pointer, so counts add up over successive
 * device objects and their readers. A change to the disk or volume descriptions shows only after
 * the next refresh, which also ends the life of disk and volume pointers fetched before it.
 * Readers are given back through releaseReader, which deletes them.
 */
#pragma once

// Devices in memory for the engine's tests: a block reader over a byte vector that can be
// slowed down and given unreadable blocks, devices of the three classes over it, and a
// device manager whose refresh replaces its disk and volume objects as the real one does.

#include "core/src/BlockReader.h"
#include "core/src/Time.h"
#include "devices/src/DeviceManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KvTest {

// What a fake device reads: its bytes, block size, and optional faults and delay.
struct MediumSpec {
    // Copies of the spec share this vector instead of duplicating the data. It must not be null,
    // because the block count is computed from it without a check; the default is an empty vector,
    // which gives zero blocks.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
    // Must not be zero, since block counts divide by it.
    std::uint32_t blockSize = 512;
    // Each readBlocks call sleeps this long first.
    std::uint32_t delayMilliseconds = 0;
    // Blocks whose reads fail with resIOError.
    std::set<std::uint64_t> badBlocks;
};

// Counters the tests read; shared by every reader of a device.
struct MediumCounters {
    // The counters are atomic so a test can read them while another thread is opening or reading.
    std::atomic<int> readersOpened{0};
    std::atomic<int> readersReleased{0};
    std::atomic<int> writersOpened{0};
    std::atomic<std::uint64_t> readCalls{0};
    std::atomic<std::uint64_t> blocksRead{0};
};

// Holds its own spec and a shared hold on the bytes and counters, and no pointer to the device
// that opened it. A reader therefore goes on working after a refresh has deleted that device.
class MemoryBlockReader : public Utils::BlockReader {
public:
    MemoryBlockReader(MediumSpec spec, std::shared_ptr<MediumCounters> counters)
        : m_spec(std::move(spec)), m_counters(std::move(counters))
    {
    }
    std::uint64_t getBlockCount() override
    {
        // Rounds up so that a partial last block counts: 1000 bytes in blocks of 512 give (1000 +
        // 511) / 512 = 2 blocks.
        return (m_spec.bytes->size() + m_spec.blockSize - 1) / m_spec.blockSize;
    }
    std::uint32_t getBlockSize() override { return m_spec.blockSize; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override
    {
        // Counting comes before the delay and the checks, so a test can see a call that is still
        // sleeping, and failed calls are included. The block counter adds the blocks asked for,
        // not those delivered.
        ++m_counters->readCalls;
        m_counters->blocksRead += count;
        if (m_spec.delayMilliseconds)
            Utils::sleepMilliseconds(m_spec.delayMilliseconds);
        // The first test keeps the subtraction in the second from wrapping below zero, and
        // subtracting instead of adding first and count avoids overflow. With 2 blocks, first 1
        // and count 2, 2 > 1 holds and the read is refused as a whole.
        if (first > getBlockCount() || count > getBlockCount() - first)
            return Utils::resOutOfBounds;
        // One bad block in the range fails the whole read. The scan runs before any copying, so
        // the buffer is left untouched on failure.
        for (std::uint64_t block = first; block < first + count; ++block)
            if (m_spec.badBlocks.count(block))
                return Utils::resIOError;
        const std::uint64_t begin = first * m_spec.blockSize;
        const std::uint64_t length = std::uint64_t{count} * m_spec.blockSize;
        auto* out = static_cast<std::uint8_t*>(buffer);
        // The last block may reach past the end of the bytes, and the missing part is filled with
        // zeros. With 1000 bytes and blocks of 512, reading block 1 begins at 512, copies min(512,
        // 488) = 488 bytes and zeroes the other 24.
        const std::uint64_t available = std::min<std::uint64_t>(length, m_spec.bytes->size() - begin);
        std::memcpy(out, m_spec.bytes->data() + begin, available);
        std::memset(out + available, 0, length - available);
        return Utils::resOK;
    }

private:
    MediumSpec m_spec;
    std::shared_ptr<MediumCounters> m_counters;
};

// The common part of the three fake device classes.
template <class Interface>
class FakeDevice : public Interface {
public:
    // The manager pointer is kept but not owned. The medium is a copy, so later edits to the
    // description's block size, delay or bad blocks do not reach this object.
    FakeDevice(Devices::DeviceManager* manager, std::string identifier, MediumSpec medium, bool ready,
               std::shared_ptr<MediumCounters> counters)
        : m_manager(manager),
          m_identifier(std::move(identifier)),
          m_medium(std::move(medium)),
          m_ready(ready),
          m_counters(std::move(counters))
    {
    }
    Devices::DeviceManager* getManager() override { return m_manager; }
    // The pointer refers to this object's own string, so for a disk or volume it is valid only
    // until the next refresh deletes the device.
    const char* getIdentifier() override { return m_identifier.c_str(); }
    const char* getUniquePath() override { return m_identifier.c_str(); }
    const char* getPropertyIdentifier() override { return ""; }
    bool hasReadAccess() override { return true; }
    bool hasWriteAccess() override { return false; }
    bool isReadOnly() override { return true; }
    bool isReady() override { return m_ready; }
    // A device that is not ready reports a block size and a block count of zero, whatever its
    // medium holds.
    std::uint32_t getBlockSize() override { return m_ready ? m_medium.blockSize : 0; }
    std::uint64_t getBlockCount() override
    {
        // Must round the same way as the reader's getBlockCount, or the device and its readers
        // would disagree about the last partial block.
        return m_ready ? (m_medium.bytes->size() + m_medium.blockSize - 1) / m_medium.blockSize : 0;
    }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    void refresh() override {}
    // On success the caller holds a new reader and gives it back through the manager's
    // releaseReader. When the device is not ready, the reference is left unchanged and nothing is
    // counted.
    Utils::Result openReader(Utils::BlockReader*& reader) override
    {
        if (!m_ready)
            return Utils::resNotReady;
        ++m_counters->readersOpened;
        reader = new MemoryBlockReader(m_medium, m_counters);
        return Utils::resOK;
    }
    Utils::Result openWriter(Utils::BlockWriter*&) override
    {
        // Counts attempts, as no writer is ever made here; a test can check that this stays at
        // zero to show that nothing tried to write.
        ++m_counters->writersOpened;
        return Utils::resReadOnly;
    }

protected:
    Devices::DeviceManager* m_manager;
    std::string m_identifier;
    MediumSpec m_medium;
    bool m_ready;
    std::shared_ptr<MediumCounters> m_counters;
};

class FakePhysicalDevice : public FakeDevice<Devices::PhysicalDevice> {
public:
    using FakeDevice::FakeDevice;
    // Identifiers of the volumes on this disk, copied from the description's links by the manager
    // right after construction. They are plain strings, so a named volume need not exist in the
    // manager.
    std::vector<std::string> volumes;

    Devices::EDeviceClass getDeviceClass() override { return Devices::dcPhysical; }
    bool isHardware() override { return true; }
    Devices::EPhysicalDeviceType getDeviceType() override { return Devices::pdtRemovableDisk; }
    const char* getHardwareVendor() override { return "Fake"; }
    const char* getHardwareModel() override { return "Reader"; }
    const char* getHardwareSerial() override { return ""; }
    const char* getHardwareRevision() override { return ""; }
    const char* getMediaSerial() override { return ""; }
    bool isDevicePresent() override { return true; }
    // Readiness doubles as media presence: a disk that is not ready looks like a connected reader
    // with no medium in it.
    bool isMediaPresent() override { return m_ready; }
    Devices::EBusType getBusType() override { return Devices::btUSB; }
    std::uint32_t getLogicalDeviceCount() override { return static_cast<std::uint32_t>(volumes.size()); }
    const char* getLogicalDeviceIdentifier(std::uint32_t index) override
    {
        // An index past the end gives null, so callers may probe without asking for the count
        // first.
        return index < volumes.size() ? volumes[index].c_str() : nullptr;
    }
    std::uint32_t getPortNumber() override { return 0; }
};

class FakeLogicalDevice : public FakeDevice<Devices::LogicalDevice> {
public:
    using FakeDevice::FakeDevice;
    // The reverse direction of the disk's volume list. Nothing here keeps the two in agreement, so
    // a test that links a disk and a volume has to fill in both descriptions.
    std::vector<std::string> disks;

    Devices::EDeviceClass getDeviceClass() override { return Devices::dcLogical; }
    bool isHardware() override { return true; }
    Devices::ELogicalDeviceType getDeviceType() override { return Devices::ldtRemovableDisk; }
    std::uint32_t getMountPointCount() override { return 0; }
    const char* getMountPoint(std::uint32_t) override { return nullptr; }
    std::uint32_t getPhysicalDeviceCount() override { return static_cast<std::uint32_t>(disks.size()); }
    const char* getPhysicalDeviceIdentifier(std::uint32_t index) override
    {
        return index < disks.size() ? disks[index].c_str() : nullptr;
    }
    const char* getVolumeLabel() override { return ""; }
    const char* getVolumeSerial() override { return ""; }
    bool isFormatted() override { return false; }
    std::uint64_t getFreeBlockCount() override { return 0; }
    std::uint64_t getUsedBlockCount() override { return 0; }
    std::uint64_t getFreeReservedBlockCount() override { return 0; }
    const char* getFileSystemType() override { return ""; }
};

// An image file's identifier is also its path, and the image covers its medium from the first byte
// to the last.
class FakeVirtualDevice : public FakeDevice<Devices::VirtualDevice> {
public:
    using FakeDevice::FakeDevice;

    Devices::EDeviceClass getDeviceClass() override { return Devices::dcVirtual; }
    bool isHardware() override { return false; }
    const char* getFilePath() override { return m_identifier.c_str(); }
    std::uint64_t getStartOffset() override { return 0; }
    std::uint64_t getEndOffset() override { return m_medium.bytes->size(); }
    const char* getVolumeLabel() override { return ""; }
    const char* getVolumeSerial() override { return ""; }
    const char* getFileSystemType() override { return ""; }
};

// A device manager over fake devices. The tests describe what is attached; every refresh
// deletes the disk and volume objects and makes new ones from the descriptions, as the
// real manager does. Image files stay until removed.
class FakeDeviceManager : public Devices::DeviceManager {
public:
    // One description from which device objects are made, possibly many times over. The counters
    // are created with the description and copied as a pointer, so they carry on across refreshes,
    // and a copied description counts into the same object.
    struct Attached {
        std::string identifier;
        MediumSpec medium;
        bool ready = true;
        std::vector<std::string> links; // volumes of a disk, disks of a volume
        std::shared_ptr<MediumCounters> counters = std::make_shared<MediumCounters>();
    };

    std::vector<Attached> disks;
    std::vector<Attached> volumes;
    // Entry i here describes m_virtual[i]. An entry pushed directly gets its object at the next
    // refresh, which has to come before any addVirtualDevice or removeVirtualDevice call for the
    // positions to match.
    std::vector<Attached> images;
    std::atomic<int> refreshCount{0};
    // Total over all devices of this manager, to be compared with the sum of their readersOpened
    // counts when looking for readers that were not given back.
    std::atomic<int> readersReleased{0};

    void setIncludeFloppy(bool) override {}
    void setIncludeOptical(bool) override {}
    Utils::Result refresh() override
    {
        ++refreshCount;
        // Destroys the old objects, so callers must look up disks and volumes again, even those
        // whose descriptions did not change. The new lists follow the order of the descriptions.
        m_physical.clear();
        m_logical.clear();
        for (const Attached& disk : disks) {
            auto device = std::make_unique<FakePhysicalDevice>(this, disk.identifier, disk.medium, disk.ready,
                                                               disk.counters);
            device->volumes = disk.links;
            m_physical.push_back(std::move(device));
        }
        for (const Attached& volume : volumes) {
            auto device = std::make_unique<FakeLogicalDevice>(this, volume.identifier, volume.medium, volume.ready,
                                                              volume.counters);
            device->disks = volume.links;
            m_logical.push_back(std::move(device));
        }
        // Image files survive a refresh; new descriptions get their object now.
        for (std::size_t i = m_virtual.size(); i < images.size(); ++i)
            m_virtual.push_back(std::make_unique<FakeVirtualDevice>(this, images[i].identifier, images[i].medium,
                                                                    images[i].ready, images[i].counters));
        return Utils::resOK;
    }
    std::uint32_t getPhysicalDeviceCount() override { return static_cast<std::uint32_t>(m_physical.size()); }
    Devices::PhysicalDevice* findPhysicalDevice(const char* identifier) override { return find(m_physical, identifier); }
    Devices::PhysicalDevice* getPhysicalDevice(std::uint32_t i) override { return at(m_physical, i); }
    std::uint32_t getLogicalDeviceCount() override { return static_cast<std::uint32_t>(m_logical.size()); }
    Devices::LogicalDevice* findLogicalDevice(const char* identifier) override { return find(m_logical, identifier); }
    Devices::LogicalDevice* getLogicalDevice(std::uint32_t i) override { return at(m_logical, i); }
    std::uint32_t getVirtualDeviceCount() override { return static_cast<std::uint32_t>(m_virtual.size()); }
    Devices::VirtualDevice* findVirtualDevice(const char* identifier) override { return find(m_virtual, identifier); }
    Devices::VirtualDevice* getVirtualDevice(std::uint32_t i) override { return at(m_virtual, i); }
    Utils::Result addVirtualDevice(const char* path, std::uint64_t, std::uint64_t, std::uint32_t blockSize) override
    {
        // The null test has to come before the path is compared with or assigned to a string.
        if (blockSize == 0 || !path)
            return Utils::resInvalidParameter;
        // Searches the descriptions, not the objects, so an image still waiting for its first
        // refresh also counts as a duplicate.
        for (const Attached& image : images)
            if (image.identifier == path)
                return Utils::resInvalidParameter;
        Attached image;
        image.identifier = path;
        image.medium.blockSize = blockSize;
        // The list gets a copy that shares the counters with the object made below, so a test can
        // read the counts through images. The new image has an empty medium and therefore zero
        // blocks.
        images.push_back(image);
        // As the real manager does, the image file's object exists at once.
        m_virtual.push_back(std::make_unique<FakeVirtualDevice>(this, image.identifier, image.medium, image.ready,
                                                                image.counters));
        return Utils::resOK;
    }
    Utils::Result removeVirtualDevice(const char* path) override
    {
        for (std::size_t i = 0; i < m_virtual.size(); ++i)
            if (path && m_virtual[i]->getIdentifier() == std::string(path)) {
                m_virtual.erase(m_virtual.begin() + static_cast<std::ptrdiff_t>(i));
                // Both lists lose the same position to stay in step. If images kept [a, b] while
                // m_virtual shrank to [b], the next refresh would start at index 1 and create b a
                // second time.
                images.erase(images.begin() + static_cast<std::ptrdiff_t>(i));
                return Utils::resOK;
            }
        return Utils::resNotFound;
    }
    void releaseReader(Utils::BlockReader* reader) override
    {
        // The reader is deleted here, so the caller must not use it afterwards.
        ++readersReleased;
        delete reader;
    }
    void releaseWriter(Utils::BlockWriter* writer) override { delete writer; }

private:
    // Linear search with an exact, case-sensitive match; the first of several equal identifiers
    // wins. A null or unknown identifier gives null, and the list keeps ownership of what is
    // returned.
    template <class T>
    static T* find(std::vector<std::unique_ptr<T>>& list, const char* identifier)
    {
        for (auto& device : list)
            if (identifier && std::strcmp(device->getIdentifier(), identifier) == 0)
                return device.get();
        return nullptr;
    }
    template <class T>
    static T* at(std::vector<std::unique_ptr<T>>& list, std::uint32_t index)
    {
        return index < list.size() ? list[index].get() : nullptr;
    }

    std::vector<std::unique_ptr<Devices::PhysicalDevice>> m_physical;
    std::vector<std::unique_ptr<Devices::LogicalDevice>> m_logical;
    std::vector<std::unique_ptr<Devices::VirtualDevice>> m_virtual;
};

} // namespace KvTest
