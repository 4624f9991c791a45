#pragma once

#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/PotentialLayout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace FileSystems {

// The solver's candidates by data start; candidates with the same data start keep their
// insertion order.
using CandidateMap = std::multimap<std::uint64_t, std::unique_ptr<PotentialLayout>>;

// Groups of subdirectories that agree pairwise on one geometry, keyed by (data start,
// cluster size) in ascending order; each group holds a directory once, in list order.
using DirectoryGroups =
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<const ComponentFATDirectory*>>;

// One candidate from a FAT12, FAT16 or FAT32 boot sector.
void addCandidatesFromBootSector(CandidateMap& map, const Component& bootSector);
// The table attaches to the first candidate that accepts it; otherwise a candidate per
// possible geometry is added (FAT32: 8 cluster sizes; FAT16 and FAT12: 8 × 5 root sizes).
void addCandidatesFromFAT32Table(CandidateMap& map, const Component& table);
void addCandidatesFromFAT16Table(CandidateMap& map, const Component& table);
void addCandidatesFromFAT12Table(CandidateMap& map, const Component& table);
void addCandidateFromDirectoryGroup(CandidateMap& map, std::uint64_t dataStart, std::uint32_t clusterSize,
                                    const std::vector<const ComponentFATDirectory*>& directories);
// Offers the directory to the candidates whose data start is at most its sector + 32, from the
// highest data start down; strict mode stops at the first that takes it.
bool addDirectoryToCandidates(CandidateMap& map, const ComponentFATDirectory& directory, bool strict);

// Strict attaching of a whole list: each directory goes to the candidate, among those it fits
// strictly, that the most directories of the list fit (the first visited on a tie), so that
// one directory cannot pull a candidate of the wrong cluster size into the result. The
// directories taken leave the list.
void attachDirectoriesStrictly(CandidateMap& map, std::vector<const ComponentFATDirectory*>& directories);

// The groups that matchDirectoryPair forms over all pairs of the list, found by filing every
// directory under (position of cluster 2, cluster size) for each cluster size and sorting the
// keys, instead of comparing every pair: O(n log n) for n directories.
DirectoryGroups groupDirectoryPairs(const std::vector<const ComponentFATDirectory*>& directories);

} // namespace FileSystems
