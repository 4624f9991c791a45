#pragma once

// A disk image held in memory as a view of 512-byte sectors, for the fuzz targets over the
// partition-table and FAT analyzers. A read that does not lie wholly inside it answers none.

#include "core/src/DataView.h"

#include <cstdint>
#include <vector>

class SectorImageView : public Utils::DataView {
public:
    explicit SectorImageView(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 512; }
    std::uint64_t getUnitCount() override { return m_bytes.size() / 512; }
    std::uint32_t getChunkSize() override { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint64_t alignToChunk(std::uint64_t) override { return 0; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};
