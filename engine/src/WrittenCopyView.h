#pragma once

#include "core/src/DataView.h"
#include "core/src/UniqueFd.h"

#include <array>
#include <cstdint>
#include <memory>

namespace KV {

// The first length bytes of a file already written, read back through its descriptor: the
// copy a found file's check reads once the writer is done with it. Bytes are read with pread
// in chunks of 1 MiB, of which the last few read are kept: a check goes back and forth
// between a film's tables and its samples, each far from the other, and reads every chunk
// once. A run that straddles two chunks is put together from both. Nothing past length is
// served, nor what the file no longer holds (a file cut shorter meanwhile reads as none
// there, never as a fault of the process). The chunks' buffers are kept by the thread for
// its next views (at most kKeptChunks + 1 of them). One thread.
class WrittenCopyView : public Utils::DataView {
public:
    static constexpr std::uint32_t kChunk = 1u << 20;
    static constexpr std::size_t kKeptChunks = 8;

    // The descriptor is shared with other views of the same copy (reads never move it).
    WrittenCopyView(std::shared_ptr<const Utils::UniqueFd> file, std::uint64_t length);
    // Its buffers go to the thread's spare ones, for the thread's next view.
    ~WrittenCopyView() override;

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_length; }
    std::uint32_t getChunkSize() override { return kChunk; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % kChunk; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

private:
    struct Chunk {
        std::uint64_t index = ~std::uint64_t{0};
        std::uint32_t bytes = 0; // read of it (fewer at the file's end, or where the file ends sooner)
        std::uint64_t used = 0;
        std::unique_ptr<std::uint8_t[]> data;
    };
    // The chunk of that index, read when it is not kept (into the one least used of late).
    const Chunk& chunk(std::uint64_t index);

    std::shared_ptr<const Utils::UniqueFd> m_file;
    std::uint64_t m_length;
    std::array<Chunk, kKeptChunks> m_chunks;
    std::uint64_t m_uses = 0;
    // A run across two chunks, put together.
    std::unique_ptr<std::uint8_t[]> m_straddle;
};

} // namespace KV
