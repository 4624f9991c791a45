#pragma once

// Test doubles and fixtures shared by the block reader, data view and cache tests: a
// temp file that removes itself, a stream over memory or a file descriptor, a block
// reader with computed contents that fails chosen blocks.

#include "core/src/BlockReader.h"
#include "core/src/RandomAccessStream.h"

#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>


namespace KvTest {

// A unique path under the test temp folder, removed on destruction.
using TempPath = TempFile;

inline bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A byte whose value depends on its offset, so that misplaced reads show.
inline std::uint8_t patternByte(std::uint64_t offset)
{
    const std::uint64_t word = (offset & ~std::uint64_t{7}) ^ 0x5A5AC3C3F00F1234ull;
    return static_cast<std::uint8_t>(word >> (8 * (offset & 7)));
}

// patternByte for [offset, offset + count) into out, a word at a time where aligned.
inline void fillPattern(std::uint8_t* out, std::uint64_t offset, std::size_t count)
{
    std::size_t i = 0;
    for (; i < count && ((offset + i) & 7) != 0; ++i)
        out[i] = patternByte(offset + i);
    for (; i + 8 <= count; i += 8) {
        std::uint8_t word[8];
        for (int b = 0; b < 8; ++b)
            word[b] = patternByte(offset + i + b);
        std::memcpy(out + i, word, 8);
    }
    for (; i < count; ++i)
        out[i] = patternByte(offset + i);
}

inline std::vector<std::uint8_t> patternBytes(std::uint64_t offset, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    fillPattern(bytes.data(), offset, count);
    return bytes;
}

// A random-access stream over bytes in memory. Seeks and reads can be made to fail.
class MemoryStream : public Utils::RandomAccessStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}) : m_bytes(std::move(bytes)) {}

    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        ++reads;
        const bool bad = failReads || touchesBadUnit(m_position, count);
        if (bad || m_position >= m_bytes.size()) {
            m_error = bad ? EIO : 0;
            return 0;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        m_error = 0;
        return n;
    }
    std::uint32_t write(const void*, std::uint32_t) override { return 0; }
    bool isWritable() override { return false; }
    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override { return m_bytes.size(); }
    std::uint64_t seek(std::int64_t offset, int origin) override
    {
        if (failSeeks) {
            m_error = EBADF;
            return kInvalidPosition;
        }
        const std::int64_t base = origin == seekBegin ? 0
            : origin == seekCurrent                 ? static_cast<std::int64_t>(m_position)
                                                    : static_cast<std::int64_t>(m_bytes.size());
        if (offset < -base) {
            m_error = EINVAL;
            return kInvalidPosition;
        }
        m_position = static_cast<std::uint64_t>(base + offset);
        m_error = 0;
        return m_position;
    }
    bool setSize(std::uint64_t) override { return false; }
    int getLastError() const override { return m_error; }

    bool failSeeks = false;
    bool failReads = false;
    // Reads that touch one of these 512-byte units fail with EIO.
    std::set<std::uint64_t> badUnits;
    int reads = 0;

private:
    bool touchesBadUnit(std::uint64_t position, std::uint32_t count) const
    {
        if (count == 0)
            return false;
        const auto bad = badUnits.lower_bound(position / 512);
        return bad != badUnits.end() && *bad <= (position + count - 1) / 512;
    }

    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
    int m_error = 0;
};

// A read-only random-access stream over a file descriptor it owns.
class FileStream : public Utils::RandomAccessStream {
public:
    explicit FileStream(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, count - done,
                                      static_cast<off_t>(m_position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : 0;
                break;
            }
            done += static_cast<std::uint32_t>(n);
        }
        if (done == count)
            m_error = 0;
        m_position += done;
        return done;
    }
    std::uint32_t write(const void*, std::uint32_t) override { return 0; }
    bool isWritable() override { return false; }
    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override
    {
        struct stat st;
        if (::fstat(m_fd, &st) != 0) {
            m_error = errno;
            return kInvalidPosition;
        }
        return static_cast<std::uint64_t>(st.st_size);
    }
    std::uint64_t seek(std::int64_t offset, int origin) override
    {
        const off_t result = ::lseek(m_fd, offset, origin == seekBegin ? SEEK_SET : origin == seekCurrent ? SEEK_CUR : SEEK_END);
        if (result < 0) {
            m_error = errno;
            return kInvalidPosition;
        }
        m_error = 0;
        m_position = static_cast<std::uint64_t>(result);
        return m_position;
    }
    bool setSize(std::uint64_t) override { return false; }
    int getLastError() const override { return m_error; }

private:
    int m_fd;
    std::uint64_t m_position = 0;
    int m_error = 0;
};

// A block reader whose contents are patternByte(offset). Reads that touch a block in
// badBlocks fail with resIOError (as a device with unreadable sectors). A closed gate
// holds every read until it is opened.
class PatternBlockReader : public Utils::BlockReader {
public:
    PatternBlockReader(std::uint32_t blockSize, std::uint64_t blockCount) : m_blockSize(blockSize), m_blockCount(blockCount) {}

    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getBlockSize() override { return m_blockSize; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            m_gateChanged.wait(lock, [this] { return m_gateOpen; });
            --m_waiting;
            ++m_reads;
            m_readLog.push_back(first);
            const auto bad = badBlocks.lower_bound(first);
            if (bad != badBlocks.end() && *bad - first < count) {
                ++m_failedReads;
                return Utils::resIOError;
            }
        }
        if (first > m_blockCount || count > m_blockCount - first)
            return Utils::resOutOfBounds;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t offset = first * m_blockSize;
        const std::size_t bytes = std::size_t{count} * m_blockSize;
        fillPattern(out, offset, bytes);
        return Utils::resOK;
    }

    void closeGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen = false;
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gateOpen = true;
        }
        m_gateChanged.notify_all();
    }
    int reads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    // The first block of every read, in order.
    std::vector<std::uint64_t> readLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readLog;
    }
    // Reads held at the closed gate right now.
    int waitingReads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    int failedReads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failedReads;
    }

    // Set before the reader is used.
    std::set<std::uint64_t> badBlocks;

private:
    std::uint32_t m_blockSize;
    std::uint64_t m_blockCount;
    std::mutex m_mutex;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true;
    int m_reads = 0;
    int m_waiting = 0;
    int m_failedReads = 0;
    std::vector<std::uint64_t> m_readLog;
};

// A sparse image of 6 GiB + 300 bytes with three markers written by dd at offsets
// beyond 4 GiB (one straddling 2^32, one at the very end). Empty when dd fails.
struct Marker {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

inline std::vector<Marker> makeSparseImageWithMarkers(const std::string& image, const std::string& scratch)
{
    const std::vector<Marker> markers = {
        {4294967000ull, {}},                // 1000 bytes across 4 GiB
        {10000000ull * 512, {}},            // one block at about 4.77 GiB
        {6442450944ull - 100, {}},          // the last 400 bytes of the image
    };
    const std::size_t sizes[] = {1000, 512, 400};
    std::vector<Marker> written;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        Marker m{markers[i].offset, patternBytes(markers[i].offset * 3 + 7, sizes[i])};
        if (!writeFile(scratch, m.bytes))
            return {};
        const bool aligned = m.offset % 512 == 0;
        const std::string bs = aligned ? "bs=512" : "bs=1";
        const std::string seek = "seek=" + std::to_string(aligned ? m.offset / 512 : m.offset);
        if (runTool({"dd", "if=" + scratch, "of=" + image, bs, seek, "conv=notrunc", "status=none"}) != 0)
            return {};
        written.push_back(std::move(m));
    }
    return written;
}

} // namespace KvTest
