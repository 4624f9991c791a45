#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Utils {

// A view over bytes in memory that behaves like the stream view of a file: whole units
// (512 bytes by default), the bytes after the file's end reading as zeros, nothing served
// past the extent. Tests and fuzz targets read files through it. Counts the getData calls
// so a test can see whether anything was read.
class MemoryDataView : public DataView {
public:
    // The largest chunk a view reports; a smaller view reports its whole size.
    static constexpr std::uint32_t kDefaultChunkLimit = 16384;

    explicit MemoryDataView(std::vector<std::uint8_t> bytes, std::uint32_t unitSize = 512,
                            std::uint32_t chunkLimit = kDefaultChunkLimit);
    explicit MemoryDataView(std::string_view text, std::uint32_t unitSize = 512);

    // Appends count bytes of value after the padded file: data that stands for the next
    // file on a medium, which a reader of this file must not take for its own.
    void appendTrailer(std::size_t count, std::uint8_t value);

    std::uint64_t fileSize() const { return m_fileSize; }
    int reads() const { return m_reads; }

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return m_unitSize; }
    std::uint64_t getUnitCount() override { return m_bytes.size() / m_unitSize; }
    std::uint32_t getChunkSize() override;
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

private:
    std::uint64_t m_fileSize;
    std::uint32_t m_unitSize;
    std::uint32_t m_chunkLimit;
    std::vector<std::uint8_t> m_bytes;
    int m_reads = 0;
};

} // namespace Utils
