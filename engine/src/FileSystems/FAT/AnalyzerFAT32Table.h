#pragma once

#include "engine/src/FileSystems/Analyzer.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"

namespace FileSystems {

// Recognises the first sector of a FAT32 table, measures its length up to the next copy or
// the first sector that cannot be FAT32 entries, and counts the copies the census believes.
class AnalyzerFAT32Table : public Analyzer {
public:
    static constexpr std::uint64_t kMaximumSectors = 2097152;
    static constexpr std::uint32_t kMinimumSectors = 512;
    static constexpr std::uint32_t kMaximumCopies = 255;

    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;

private:
    FAT32CensusCache m_census;
};

} // namespace FileSystems
