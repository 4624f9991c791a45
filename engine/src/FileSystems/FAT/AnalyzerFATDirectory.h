#pragma once

#include "engine/src/FileSystems/Analyzer.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"

namespace FileSystems {

// Recognises a run of FAT directory sectors starting at a sector, with the all-zero sectors
// after it inside the same 128-sector block, and summarises it as a directory component.
class AnalyzerFATDirectory : public Analyzer {
public:
    // A FAT directory holds at most 65536 entries: 4096 sectors.
    static constexpr std::uint32_t kMaximumSectors = 4096;
    static constexpr std::uint32_t kZeroBlock = 128;

    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;

private:
    FATSectorSummary m_summary;
};

} // namespace FileSystems
