#pragma once

#include "engine/src/FileSystems/Analyzer.h"

namespace FileSystems {

// Recognises the first sector of a FAT16 table, measures the table and collects its copies.
class AnalyzerFAT16Table : public Analyzer {
public:
    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view) override;
};

} // namespace FileSystems
