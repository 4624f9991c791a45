// Time of the layout solver's pairing of leftover directories (the third pass): every
// subdirectory with a self reference is filed under the position of cluster 2 it implies for
// each cluster size, and each key held by two or more directories becomes one candidate.
// The directories are made up: most belong to a few volumes of different geometries (their
// sectors follow from their self references), the rest lie anywhere with any self reference,
// as orphans on a reformatted card do. For the smaller counts the all-pairs rule runs too, as
// the reference the grouping must equal and as the time it replaces.
//
//   LayoutSolverBench [count...]     (default 20000 100000)
//
// Prints one line per count: directories, groups, seconds for the grouping and the candidates
// made from it, and (up to 20000 directories) seconds for all pairs and whether both agree.

#include "engine/src/FileSystems/CandidateMap.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/PotentialLayout.h"
#include "engine/tests/OrphanDirectories.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace FileSystems;

namespace {

using OrphanDirectories::Owned;

std::unique_ptr<ComponentFATDirectory> makeDirectory(std::uint64_t sector, std::uint32_t self, std::uint32_t high)
{
    ComponentFATDirectory::Fields fields;
    fields.validCount = 1;
    fields.zeroCount = 7;
    fields.selfReference = self;
    fields.highCluster = high;
    fields.containsStart = true;
    return std::make_unique<ComponentFATDirectory>(sector, fields, std::vector<std::uint8_t>());
}

Owned makeOrphans(std::size_t count, std::mt19937_64& random)
{
    OrphanDirectories::Recipe recipe;
    recipe.volumes = {{8192, 4096}, {2'000'000, 32768}, {9'000'000, 16384}, {30'000'000, 1024}};
    recipe.inVolume = [&random](std::size_t) { return random() % 10 < 7; };
    recipe.volumeSelves = 400000;
    recipe.sectors = 64'000'000;
    recipe.selves = 2'000'000;
    return OrphanDirectories::make(count, OrphanDirectories::Counting::directories, recipe, random,
                                   [&random](std::uint64_t sector, std::uint32_t self) {
                                       return makeDirectory(sector, self,
                                                            self + static_cast<std::uint32_t>(random() % 50));
                                   });
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (counts.empty())
        counts = {20000, 100000};
    std::printf("%10s %8s %12s %12s %6s\n", "dirs", "groups", "grouping s", "all pairs s", "same");
    for (std::size_t count : counts) {
        std::mt19937_64 random(count);
        const Owned owned = makeOrphans(count, random);
        const std::vector<const ComponentFATDirectory*> list = OrphanDirectories::pointers(owned);

        const auto start = std::chrono::steady_clock::now();
        DirectoryGroups groups = groupDirectoryPairs(list);
        CandidateMap candidates;
        for (const auto& [key, members] : groups)
            addCandidateFromDirectoryGroup(candidates, key.first, key.second, members);
        const double grouping = secondsSince(start);

        if (count <= 20000) {
            const auto pairsStart = std::chrono::steady_clock::now();
            const DirectoryGroups reference = OrphanDirectories::pairwiseGroups(list);
            const double pairs = secondsSince(pairsStart);
            OrphanDirectories::sortMembers(groups);
            std::printf("%10zu %8zu %12.4f %12.3f %6s\n", count, groups.size(), grouping, pairs,
                        groups == reference ? "yes" : "NO");
        } else {
            std::printf("%10zu %8zu %12.4f %12s %6s\n", count, groups.size(), grouping, "-", "-");
        }
    }
    return 0;
}
