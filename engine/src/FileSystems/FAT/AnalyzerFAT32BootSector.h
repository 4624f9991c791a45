#pragma once

#include "engine/src/FileSystems/Analyzer.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"

namespace FileSystems {

// Recognises FAT32 boot sectors; an identical backup at the sector the backup field names
// (in the volume's own sectors) becomes the boot sector's child.
class AnalyzerFAT32BootSector : public Analyzer {
public:
    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;

    // Whether the boot sector is more likely the backup copy: a FAT copy begins reserved
    // sectors after the sector the backup field points back to, and not reserved sectors
    // after the boot sector itself.
    static bool couldBeBackup(const ComponentFAT32BootSector& boot, Utils::DataView& view);
};

} // namespace FileSystems
