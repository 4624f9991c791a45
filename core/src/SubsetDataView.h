#pragma once

#include "core/src/ByteBuffer.h"
#include "core/src/DataView.h"

#include <cstdint>
#include <memory>

namespace Utils {

// A range [begin, end) of another view, addressed from 0. Requests are passed to the
// parent at begin + offset, and whatever the parent serves is returned as it stands, also
// past the subset's end: code that must stay inside an extent checks it itself. Only a
// request the parent refuses because it runs past the parent's extent is assembled in the
// subset's own window, with zero bytes beyond the parent's extent.
class SubsetDataView : public DataView {
public:
    // The parent is not owned and must outlive the subset. An end below begin is taken as
    // begin (an empty subset).
    SubsetDataView(DataView& parent, std::uint64_t begin, std::uint64_t end);

    void setReadAhead(std::uint64_t bytes) override { m_parent.setReadAhead(bytes); }
    std::uint32_t getUnitSize() override { return m_parent.getUnitSize(); }
    std::uint64_t getUnitCount() override { return m_unitCount; }
    std::uint32_t getChunkSize() override { return m_parent.getChunkSize(); }
    // Wrapping arithmetic: "negative" when the parent's chunk begins before begin.
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

    // A new subset over the same parent with the same range and window contents.
    std::unique_ptr<SubsetDataView> clone() const;
    // Moves the subset's start; the window is keyed by parent offsets and stays valid.
    void setBegin(std::uint64_t begin);

    std::uint64_t getBegin() const { return m_begin; }
    std::uint64_t getEnd() const { return m_end; }
    DataView& getParent() const { return m_parent; }

    // The largest window a subset builds when its parent's chunk is smaller.
    static constexpr std::uint32_t kMinimumWindowLimit = 4096;

private:
    struct CloneTag {};
    SubsetDataView(CloneTag, const SubsetDataView& source);

    void computeUnitCount();
    const std::uint8_t* reload(std::uint64_t parentOffset, std::uint32_t size);

    DataView& m_parent;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::uint64_t m_unitCount = 0;
    ByteBuffer m_window;
    std::uint64_t m_windowOffset = 0;
};

} // namespace Utils
