#pragma once

#include "core/src/ByteBuffer.h"
#include "core/src/DataView.h"
#include "core/src/RandomAccessStream.h"

#include <cstdint>

namespace Utils {

// A view of a random-access stream in 512-byte units, read through a 32 KiB window. The
// stream's size is taken once at construction; bytes between the stream's end and the
// end of its last unit read as zero. The stream is not owned.
class RandomAccessStreamDataView : public DataView {
public:
    static constexpr std::uint32_t kUnitSize = 512;
    static constexpr std::uint32_t kWindowSize = 32768;

    explicit RandomAccessStreamDataView(RandomAccessStream& stream);
    // Reads through the caller's buffer instead of a window of its own (its bytes are
    // dropped first), so that a loop over many streams reuses one window; the buffer must
    // outlive the view and serve no one else meanwhile.
    RandomAccessStreamDataView(RandomAccessStream& stream, ByteBuffer& window);

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return kUnitSize; }
    std::uint64_t getUnitCount() override { return m_unitCount; }
    // The smaller of the extent and half the window.
    std::uint32_t getChunkSize() override;
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    // Served when the request ends inside the extent and (offset mod 512) + size fits the
    // window. Units the stream fails to deliver read as zero.
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

private:
    void fill(std::uint64_t firstUnit, std::uint64_t lastUnit);
    void readUnits(std::uint64_t firstUnit, std::uint64_t unitCount, std::uint8_t* target);
    bool readAt(std::uint64_t position, std::uint8_t* target, std::uint32_t bytes);

    RandomAccessStream& m_stream;
    std::uint64_t m_streamSize = 0;
    std::uint64_t m_unitCount = 0;
    ByteBuffer m_ownWindow;
    ByteBuffer& m_window;
    std::uint64_t m_windowFirstUnit = 0;
};

} // namespace Utils
