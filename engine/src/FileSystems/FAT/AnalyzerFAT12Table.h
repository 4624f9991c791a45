#pragma once

#include "engine/src/FileSystems/Analyzer.h"

namespace FileSystems {

// Recognises the first sector of a FAT12 table, measures the table and collects its copies.
class AnalyzerFAT12Table : public Analyzer {
public:
    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;
};

} // namespace FileSystems
