#pragma once

// Sector tests, readers and the chain census of FAT copies. The census decides whether a copy
// is believable: chains that end properly must outnumber broken ones three to one.

#include "core/src/DataView.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace FileSystems {

bool isPlausibleFAT12Sector(const std::uint8_t* sector);
bool isFirstFAT12Sector(const std::uint8_t* sector);
bool isPlausibleFAT16Sector(const std::uint8_t* sector);
bool isFirstFAT16Sector(const std::uint8_t* sector);
bool isPlausibleFAT32Sector(const std::uint8_t* sector);
bool isFirstFAT32Sector(const std::uint8_t* sector);
// Whether the sector begins a copy of a table of that many bits (12, 16, 32) as every volume
// writes it: the media byte (0xF0 or above), then entry 1 an end mark (FAT12 `F? FF FF`;
// FAT16 `F? FF FF` and `FF` or the same with the clean-shutdown or error bit cleared; FAT32
// entry 0 `0x?FFFFF` over the media byte, entry 1 an end mark in 28 bits).
bool beginsFATTable(unsigned bits, const std::uint8_t* sector);
// Whether a word is one no FAT writes for the cluster's entry: 1, a link to its own cluster,
// a number past clusterEnd that is no mark, a reserved mark (FAT16, FAT32), on FAT32 a top
// nibble set.
bool isImpossibleFATWord(unsigned bits, std::uint64_t cluster, std::uint32_t word, std::uint64_t clusterEnd);
// Whether the words of a copy's sector (count of them, the first for cluster firstCluster)
// show that the sector holds garbage rather than a table's entries: four impossible words or
// more, or, among eight words in use or more, fewer than half that end a chain, mark a bad
// cluster or link within two sectors' entries of their own cluster, as the entries of files
// written one after another do. Random bytes do both; a table's used part does neither, and
// one with a few damaged entries neither (those entries are weighed one by one).
bool fatWordsShowGarbage(unsigned bits, const std::uint32_t* words, std::size_t count, std::uint64_t firstCluster,
                         std::uint64_t clusterEnd);
// The most words a sector holds whole (FAT12: 341).
constexpr std::size_t kMostFATSectorWords = 342;
// The words of the 512 bytes of a copy's sector `index` (FAT12: those whose two bytes lie in
// it; FAT32 as stored, top bits included) into words (kMostFATSectorWords at least), and the
// cluster of the first; how many.
std::size_t fatSectorWords(unsigned bits, const std::uint8_t* sector, std::uint64_t index, std::uint32_t* words,
                           std::uint64_t& firstCluster);
// fatWordsShowGarbage over the words of a copy's sector `index`.
bool fatSectorShowsGarbage(unsigned bits, const std::uint8_t* sector, std::uint64_t index, std::uint64_t clusterEnd);
// What the same sector (`index`) of two copies says of them: they hold it alike; or they
// differ, and one of them went bad (it could not be read, or holds zeros or garbage), so
// that they may still be copies of one table; or they differ and both hold a table's entries.
enum class FATSectorPair : std::uint8_t { Alike, OneWentBad, Differ };
// a or b null: the sector could not be read.
FATSectorPair compareFATSectors(unsigned bits, const std::uint8_t* a, const std::uint8_t* b, std::uint64_t index,
                                std::uint64_t clusterEnd);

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
// The census of a table some of whose words are not known (those of sectors gone bad):
// entryAt(i, word, end) answers false for such a word. A chain that runs into one is counted
// neither good nor bad, and none begins there: what a sector gone bad held is lost, not
// broken. entryAt may lower `end` (at first the entry count) to end the census early, when
// what it read already refutes the table. Stops after 65535 chains for FAT32.
FATChainCensus countFATChainsWithGaps(unsigned bits, std::uint64_t entryCount,
                                      const std::function<bool(std::uint64_t, std::uint32_t&, std::uint64_t&)>& entryAt);

} // namespace FileSystems
