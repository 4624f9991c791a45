#pragma once

#include "core/src/DataView.h"

#include <atomic>
#include <cstdint>

namespace ContentRecognition {

// Passes every request on to its parent until the cancel flag is raised; from then on it
// serves nothing. Recognizers and parsers read through it, so every loop of theirs that
// reads (a walk over packs, atoms or segments, a search for a marker) ends at its next
// read once a scan is cancelled, however long the data would have kept it going.
class CancellableDataView : public Utils::DataView {
public:
    // The parent is not owned and must outlive this view; the flag may be null (never
    // cancelled) and is read, never written.
    explicit CancellableDataView(Utils::DataView& parent, const std::atomic<bool>* cancel = nullptr)
        : m_parent(parent), m_cancel(cancel)
    {
    }

    bool isCancelled() const { return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed); }

    void setReadAhead(std::uint64_t bytes) override { m_parent.setReadAhead(bytes); }
    std::uint32_t getUnitSize() override { return m_parent.getUnitSize(); }
    std::uint64_t getUnitCount() override { return m_parent.getUnitCount(); }
    std::uint32_t getChunkSize() override { return m_parent.getChunkSize(); }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return m_parent.alignToChunk(offset); }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        return isCancelled() ? nullptr : m_parent.getData(offset, size);
    }

private:
    Utils::DataView& m_parent;
    const std::atomic<bool>* m_cancel;
};

} // namespace ContentRecognition
