#pragma once

// A device in memory for the device-to-image copy's tests: its bytes, blocks that never
// read (permanent faults), blocks that fail a number of reads before they read (transient
// and weak faults), and a hook that runs at the start of every read, through which a test stops the
// copy at a chosen read or holds it until it has looked. Its unique path is a real file
// holding the same bytes, so that the copy can tell where the source lies.

#include "core/src/BlockReader.h"
#include "devices/src/Device.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KvTest {

struct FaultyMedium {
    std::vector<std::uint8_t> bytes;
    std::uint32_t blockSize = 512;
    std::set<std::uint64_t> permanent;
    // Block -> how many more reads that include it fail.
    std::map<std::uint64_t, int> transient;
    // Block -> how many more single-block reads of it fail; every read of several blocks
    // that includes it fails as long as any remain (a weak sector that reads only alone,
    // and only on a later try).
    std::map<std::uint64_t, int> weak;
    // Called with (first block, count) before every read, on the reading thread.
    std::function<void(std::uint64_t, std::uint32_t)> onRead;
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;

    std::uint64_t blockCount() const { return (bytes.size() + blockSize - 1) / blockSize; }
};

class FaultyReader : public Utils::BlockReader {
public:
    explicit FaultyReader(std::shared_ptr<FaultyMedium> medium) : m_medium(std::move(medium)) {}
    std::uint64_t getBlockCount() override { return m_medium->blockCount(); }
    std::uint32_t getBlockSize() override { return m_medium->blockSize; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override
    {
        if (m_medium->onRead)
            m_medium->onRead(first, count);
        if (first > getBlockCount() || count > getBlockCount() - first)
            return Utils::resOutOfBounds;
        bool failed = false;
        {
            std::lock_guard<std::mutex> guard(m_medium->lock);
            m_medium->reads.emplace_back(first, count);
            for (std::uint64_t block = first; block < first + count; ++block) {
                if (m_medium->permanent.count(block))
                    failed = true;
                auto transient = m_medium->transient.find(block);
                if (transient != m_medium->transient.end() && transient->second > 0) {
                    --transient->second;
                    failed = true;
                }
                auto weak = m_medium->weak.find(block);
                if (weak != m_medium->weak.end() && weak->second > 0) {
                    if (count == 1)
                        --weak->second;
                    failed = true;
                }
            }
        }
        // A failed read leaves rubbish in the buffer, which must never reach the image.
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t begin = first * m_medium->blockSize;
        const std::uint64_t length = std::uint64_t{count} * m_medium->blockSize;
        if (failed) {
            std::memset(out, 0xEE, length);
            return Utils::resIOError;
        }
        const std::uint64_t available = std::min<std::uint64_t>(length, m_medium->bytes.size() - begin);
        std::memcpy(out, m_medium->bytes.data() + begin, available);
        std::memset(out + available, 0, length - available);
        return Utils::resOK;
    }

private:
    std::shared_ptr<FaultyMedium> m_medium;
};

class FaultyDevice : public Devices::Device {
public:
    // path: a file the test owns; it is filled with the medium's bytes.
    FaultyDevice(std::shared_ptr<FaultyMedium> medium, std::string path, bool ready = true)
        : m_medium(std::move(medium)), m_path(std::move(path)), m_ready(ready)
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m_medium->bytes.data()),
                  static_cast<std::streamsize>(m_medium->bytes.size()));
    }
    Devices::DeviceManager* getManager() override { return nullptr; }
    Devices::EDeviceClass getDeviceClass() override { return Devices::dcPhysical; }
    const char* getIdentifier() override { return m_path.c_str(); }
    const char* getUniquePath() override { return m_path.c_str(); }
    const char* getPropertyIdentifier() override { return ""; }
    bool hasReadAccess() override { return true; }
    bool hasWriteAccess() override { return false; }
    bool isReadOnly() override { return true; }
    bool isReady() override { return m_ready; }
    std::uint32_t getBlockSize() override { return m_ready ? m_medium->blockSize : 0; }
    std::uint64_t getBlockCount() override { return m_ready ? m_medium->blockCount() : 0; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    void refresh() override {}
    Utils::Result openReader(Utils::BlockReader*& reader) override
    {
        if (!m_ready)
            return Utils::resNotReady;
        if (openResult != Utils::resOK)
            return openResult;
        reader = new FaultyReader(m_medium);
        return Utils::resOK;
    }
    Utils::Result openWriter(Utils::BlockWriter*&) override
    {
        ++writersAsked;
        return Utils::resReadOnly;
    }
    bool isHardware() override { return true; }

    int writersAsked = 0;
    // What openReader answers instead of a reader, unless resOK.
    Utils::Result openResult = Utils::resOK;

private:
    std::shared_ptr<FaultyMedium> m_medium;
    std::string m_path;
    bool m_ready;
};

} // namespace KvTest
