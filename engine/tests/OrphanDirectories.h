#pragma once

// Made-up leftover directories for the layout solver's pairing of directories, shared by
// its test and its benchmark (no test framework here): some lie inside volumes (their
// sector follows from their self reference and the volume's geometry), the rest anywhere
// with any self reference, as orphans on a reformatted card do. And the all-pairs rule
// the grouping must equal.

#include "engine/src/FileSystems/CandidateMap.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/PotentialLayout.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace OrphanDirectories {

using Owned = std::vector<std::unique_ptr<FileSystems::ComponentFATDirectory>>;

struct Volume {
    std::uint64_t dataStart;
    std::uint32_t clusterSize;
};

struct Recipe {
    std::vector<Volume> volumes;
    // Whether the index-th directory lies inside a volume.
    std::function<bool(std::size_t index)> inVolume;
    // Self references inside a volume: 2 up to 2 + volumeSelves - 1.
    std::uint32_t volumeSelves = 0;
    // Elsewhere: any sector below sectors, any self reference below selves.
    std::uint64_t sectors = 0;
    std::uint32_t selves = 0;
};

using Maker =
    std::function<std::unique_ptr<FileSystems::ComponentFATDirectory>(std::uint64_t sector, std::uint32_t self)>;

// What a count counts: draws (a directory whose sector is taken already is left out) or
// directories made.
enum class Counting { draws, directories };

inline Owned make(std::size_t count, Counting counting, const Recipe& recipe, std::mt19937_64& random,
                  const Maker& makeDirectory)
{
    Owned owned;
    std::set<std::uint64_t> used;
    for (std::size_t i = 0; (counting == Counting::draws ? i : owned.size()) < count; ++i) {
        std::uint64_t sector;
        std::uint32_t self;
        if (recipe.inVolume(i)) {
            // One volume draws nothing for its choice.
            const Volume& volume =
                recipe.volumes.size() == 1 ? recipe.volumes.front() : recipe.volumes[random() % recipe.volumes.size()];
            self = static_cast<std::uint32_t>(2 + random() % recipe.volumeSelves);
            sector = volume.dataStart + std::uint64_t{self - 2} * volume.clusterSize / 512;
        } else {
            sector = random() % recipe.sectors;
            self = static_cast<std::uint32_t>(random() % recipe.selves);
        }
        if (used.insert(sector).second)
            owned.push_back(makeDirectory(sector, self));
    }
    return owned;
}

inline std::vector<const FileSystems::ComponentFATDirectory*> pointers(const Owned& owned)
{
    std::vector<const FileSystems::ComponentFATDirectory*> list;
    for (const auto& directory : owned)
        list.push_back(directory.get());
    return list;
}

inline void sortMembers(FileSystems::DirectoryGroups& groups)
{
    for (auto& [key, members] : groups)
        std::sort(members.begin(), members.end());
}

// The pairwise rule, as the definition the grouping must equal; members sorted.
inline FileSystems::DirectoryGroups pairwiseGroups(const std::vector<const FileSystems::ComponentFATDirectory*>& list)
{
    using FileSystems::ComponentFATDirectory;
    FileSystems::DirectoryGroups groups;
    for (std::size_t j = 0; j < list.size(); ++j)
        for (std::size_t k = j + 1; k < list.size(); ++k) {
            std::uint64_t dataStart = 0;
            std::uint32_t clusterSize = 0;
            if (!FileSystems::PotentialLayout::matchDirectoryPair(*list[j], *list[k], dataStart, clusterSize))
                continue;
            auto& group = groups[{dataStart, clusterSize}];
            for (const ComponentFATDirectory* member : {list[j], list[k]})
                if (std::find(group.begin(), group.end(), member) == group.end())
                    group.push_back(member);
        }
    sortMembers(groups);
    return groups;
}

} // namespace OrphanDirectories
