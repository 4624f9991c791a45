#pragma once

#include "engine/src/FileSystems/Analyzer.h"

namespace FileSystems {

// Recognises FAT12 and FAT16 boot sectors by their signature, type text and parameters.
class AnalyzerFAT1XBootSector : public Analyzer {
public:
    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;
};

} // namespace FileSystems
