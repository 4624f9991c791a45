#pragma once

// Sector tests, readers and the chain census of FAT copies. The census decides whether a copy
// is believable: chains that end properly must outnumber broken ones three to one.

#include "core/src/DataView.h"

#include <cstdint>
#include <vector>

namespace FileSystems {

bool isPlausibleFAT12Sector(const std::uint8_t* sector);
bool isFirstFAT12Sector(const std::uint8_t* sector);
bool isPlausibleFAT16Sector(const std::uint8_t* sector);
bool isFirstFAT16Sector(const std::uint8_t* sector);
bool isPlausibleFAT32Sector(const std::uint8_t* sector);
bool isFirstFAT32Sector(const std::uint8_t* sector);

// FAT12 copies are read 514 bytes at a time as one continuous 12-bit stream. Both readers
// stop early at an unreadable sector, at the start of the next copy or at an implausible
// sector; false only when the first sector cannot be read.
bool readFAT12(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::vector<std::uint16_t>& entries);
bool readFAT16(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::vector<std::uint16_t>& entries);
// Entries [first, end) of a FAT32 copy, clipped to the copy; stops at an unreadable sector.
void readFAT32Window(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::uint32_t first,
                     std::uint32_t end, std::vector<std::uint32_t>& entries);

struct FATChainCensus {
    std::uint32_t good = 0;
    std::uint32_t bad = 0;
    bool believable() const { return std::uint64_t{good} >= 3ull * bad; }
};

// The 512-entry window the FAT32 census reads through.
struct FAT32CensusCache {
    const void* table = nullptr;  // the view the window was read from
    std::uint64_t firstSector = 0;
    std::uint32_t windowStart = 0;
    std::vector<std::uint32_t> entries;
};

// Entry `index` of the FAT32 copy through the census window; 0 past the end of the copy.
std::uint32_t getFAT32CensusEntry(FAT32CensusCache& cache, Utils::DataView& view, std::uint64_t firstSector,
                                  std::uint64_t sectorCount, std::uint32_t index);

FATChainCensus countFAT12Chains(const std::vector<std::uint16_t>& entries);
FATChainCensus countFAT16Chains(const std::vector<std::uint16_t>& entries);
// Stops after 65535 chains and reports what it counted.
FATChainCensus countFAT32Chains(FAT32CensusCache& cache, Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount);

} // namespace FileSystems
