#pragma once

#include "engine/src/FileSystems/Analyzer.h"

namespace FileSystems {

// Recognises FAT32 boot sectors; an identical backup at the sector the backup field names
// becomes the boot sector's child.
class AnalyzerFAT32BootSector : public Analyzer {
public:
    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;
};

} // namespace FileSystems
