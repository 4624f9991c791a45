#pragma once

#include "core/src/DataViewDelegate.h"

#include <cstdint>

namespace KV {

// Passes every operation to a target view whose extent runs on past the medium's end (the
// read cache's view rounds it up to whole chunks, and serves zeros there), and ends it at the
// medium's own last unit: a volume read through it that goes on past the medium (an image
// copied short of its card) meets unreadable sectors there, not zeros.
class MediumExtentView final : public Utils::DataViewDelegate {
public:
    MediumExtentView(Utils::DataView& target, std::uint64_t unitCount)
        : Utils::DataViewDelegate(target), m_unitCount(unitCount)
    {
    }

    std::uint64_t getUnitCount() override { return m_unitCount; }

    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        const std::uint64_t extent = getExtent();
        if (size == 0 || offset > extent || size > extent - offset)
            return nullptr;
        return getTarget().getData(offset, size);
    }

private:
    const std::uint64_t m_unitCount;
};

} // namespace KV
