#pragma once

#include "core/src/DataView.h"
#include "core/src/UniqueFd.h"

#include <cstdint>
#include <memory>

namespace KV {

// The first length bytes of a file already written, read back through its descriptor: the
// copy a found file's check reads once the writer is done with it. Bytes are read with
// pread into a window of two chunks of 1 MiB, so that any run of up to a chunk is served
// whole; nothing past length is served, nor what the file no longer holds (a file cut
// shorter meanwhile reads as none there, never as a fault of the process). One thread.
class WrittenCopyView : public Utils::DataView {
public:
    static constexpr std::uint32_t kChunk = 1u << 20;

    // The descriptor is shared with other views of the same copy (reads never move it).
    WrittenCopyView(std::shared_ptr<const Utils::UniqueFd> file, std::uint64_t length);

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_length; }
    std::uint32_t getChunkSize() override { return kChunk; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % kChunk; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

private:
    std::shared_ptr<const Utils::UniqueFd> m_file;
    std::uint64_t m_length;
    std::unique_ptr<std::uint8_t[]> m_window;
    // The file bytes the window holds: [m_windowStart, m_windowStart + m_windowBytes).
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowBytes = 0;
};

} // namespace KV
