#pragma once

#include "core/src/DataView.h"

namespace Utils {

// Passes every operation to a target view (not owned). Base of views that add meaning
// to another view's bytes without changing how they are read.
class DataViewDelegate : public DataView {
public:
    explicit DataViewDelegate(DataView& target) : m_target(target) {}

    void setReadAhead(std::uint64_t bytes) override { m_target.setReadAhead(bytes); }
    std::uint32_t getUnitSize() override { return m_target.getUnitSize(); }
    std::uint64_t getUnitCount() override { return m_target.getUnitCount(); }
    std::uint32_t getChunkSize() override { return m_target.getChunkSize(); }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return m_target.alignToChunk(offset); }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        return m_target.getData(offset, size);
    }

protected:
    DataView& getTarget() const { return m_target; }

private:
    DataView& m_target;
};

} // namespace Utils
