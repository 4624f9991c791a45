#include "engine/src/FileSystems/GuessedRuns.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>

namespace FileSystems {

namespace {

constexpr auto byCluster = [](const auto& a, const auto& b) { return a.cluster < b.cluster; };

} // namespace

void GuessedRuns::clear()
{
    m_guesses.clear();
    m_lostFolders.clear();
    m_starts.clear();
    m_directoryClusters.clear();
    m_linkedClusters.clear();
}

void GuessedRuns::addDirectoryCluster(std::uint64_t cluster, bool linked)
{
    m_directoryClusters.add(Extent{cluster, 1});
    if (linked)
        m_linkedClusters.add(Extent{cluster, 1});
}

void GuessedRuns::addLostClusters(std::uint64_t first, std::uint64_t count)
{
    m_directoryClusters.add(Extent::clamped(first, count));
}

void GuessedRuns::addGuess(VolumeObjectImpl& file, std::uint32_t firstCluster, std::uint64_t clusters)
{
    m_guesses.push_back({&file, firstCluster, clusters});
}

void GuessedRuns::addLostFolder(VolumeObjectImpl& directory, std::uint64_t cluster, std::uint64_t clusters,
                                std::size_t startsBegin, std::size_t startsEnd)
{
    m_lostFolders.push_back({&directory, cluster, clusters, startsBegin, startsEnd});
}

std::unordered_set<const VolumeObjectImpl*> GuessedRuns::dropCopiedLostFolders()
{
    std::unordered_set<const VolumeObjectImpl*> dropped;
    for (const LostFolder& lost : m_lostFolders) {
        if (!m_linkedClusters.covers(Extent{lost.cluster, 1}))
            continue;
        dropped.insert(lost.directory);
        // Cluster 0 is no entry's first cluster: the marked ones are taken out below.
        for (std::size_t i = lost.startsBegin; i < lost.startsEnd && i < m_starts.size(); ++i)
            m_starts[i].cluster = 0;
    }
    if (dropped.empty())
        return dropped;
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return dropped.count(lost.directory) != 0; });
    std::erase_if(m_guesses, [&](const Guess& guess) { return dropped.count(guess.file->parent) != 0; });
    std::erase_if(m_starts, [](const Start& start) { return start.cluster == 0; });
    return dropped;
}

void GuessedRuns::forgetLostFolders(const std::unordered_set<const VolumeObjectImpl*>& folders)
{
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return folders.count(lost.directory) != 0; });
}

bool GuessedRuns::isClaimed(std::uint64_t cluster, bool liveOnly) const
{
    if (m_directoryClusters.covers(Extent{cluster, 1}))
        return true;
    if (cluster > UINT32_MAX)
        return false;
    const auto same = std::equal_range(m_starts.begin(), m_starts.end(),
                                       Start{static_cast<std::uint32_t>(cluster), false}, byCluster);
    return std::any_of(same.first, same.second, [&](const Start& start) { return start.live || !liveOnly; });
}

bool GuessedRuns::claimsAfter(std::uint64_t cluster) const
{
    if (m_directoryClusters.nextCovered(cluster) != ExtentSet::kNone)
        return true;
    return !m_starts.empty() && m_starts.back().cluster >= cluster;
}

const char* GuessedRuns::proveRun(const Volume& volume, const Placed& placed, Bounds bounds,
                                  const Reasons& reasons) const
{
    // A live file that fits in one cluster lies where its entry says: no cluster of it is
    // guessed. A deleted one's cluster may have been written since.
    if (placed.verdict == GuessedExtentProof::Verdict::Proven || (!placed.file->deleted && placed.clusters == 1))
        return nullptr;
    // Otherwise the run holds the file only where nothing of another file can lie between
    // its end and what begins next. A kind measured to another end does not outweigh that:
    // some writers leave bytes after a file's structure, and a file's bytes may pass for the
    // start of a kind they are not.
    const std::uint64_t after = placed.first + placed.clusters;
    // Where files lie in pieces, a cluster of zeros may be a live file's own (padding in a
    // clip, a piece of a picture): it ends a live run only past everything the volume's
    // entries and folders claim.
    const bool endsThere = volume.endsRun && volume.endsRun(after) && (bounds == Bounds::any || !claimsAfter(after));
    if (bounds != Bounds::none && (isClaimed(after, bounds == Bounds::live) || endsThere))
        return nullptr;
    return placed.verdict == GuessedExtentProof::Verdict::Contradicted ? reasons.contradicted : reasons.unproven;
}

bool GuessedRuns::cutByLive(const Volume& volume, const Guess& guess, std::uint64_t wanted, std::uint64_t takenAt) const
{
    const std::uint64_t first = guess.firstCluster;
    std::uint64_t clusters = std::min(guess.clusters, wanted);
    auto next = std::upper_bound(m_starts.begin(), m_starts.end(), Start{guess.firstCluster, false}, byCluster);
    next = std::find_if(next, m_starts.end(), [](const Start& start) { return start.live; });
    if (next != m_starts.end())
        clusters = std::min<std::uint64_t>(clusters, next->cluster - first);
    if (takenAt != ExtentSet::kNone)
        clusters = std::min(clusters, takenAt - first);
    return volume.clustersBeforeDirectory(first, clusters) < wanted;
}

void GuessedRuns::place(const Volume& volume, const Reasons& reasons)
{
    std::sort(m_starts.begin(), m_starts.end(), byCluster);
    // A guessed run holds no cluster that something else claims: another entry's first
    // cluster, a directory's cluster, another guess. Where it would, the file is cut there
    // and comes out partial, so that a run is vouched for only while it is consistent.
    ExtentSet taken = m_directoryClusters;  // of clusters
    ExtentSet lostClusters;
    for (const LostFolder& lost : m_lostFolders)
        lostClusters.add(Extent::clamped(lost.cluster, lost.clusters));
    // Lost folders' clusters that a file's run would have gone through.
    ExtentSet contested;
    const std::uint64_t clusterBytes = volume.clusterBytes;
    // Where no FAT is believed, every file's clusters are guessed, and what follows a run
    // tells of its end only while the files' guesses fit the card as one run each. A live
    // file's guess cut short of its size, or left without a cluster, shows files lying in
    // pieces: the rest of that file lies somewhere, maybe inside another file's guess that
    // ends at a start by chance. Where what cut it is live (another live entry's first
    // cluster, a live file's run, a folder), no run is proven by what follows. Where it is
    // only a deleted entry's first cluster (the live file went round data since let go),
    // the deleted files' runs are not, for their clusters may hold its rest; and a live
    // file's run only by what is live (a live entry's first cluster, a folder, unwritten
    // space, the volume's end), for a live file may since have taken a deleted one's start.
    bool liveBrokenByLive = false;
    bool liveBroken = false;
    std::vector<Placed> placed;
    // Live files first: where a deleted entry's guess meets a live file, the clusters are
    // the live file's.
    std::stable_partition(m_guesses.begin(), m_guesses.end(), [](const Guess& g) { return !g.file->deleted; });
    for (const Guess& guess : m_guesses) {
        VolumeObjectImpl& file = *guess.file;
        const std::uint64_t first = guess.firstCluster;
        std::uint64_t clusters = guess.clusters;
        const std::uint64_t wanted =
            clusterBytes == 0 ? 0 : file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
        const bool live = !file.deleted;
        const auto same =
            std::equal_range(m_starts.begin(), m_starts.end(), Start{guess.firstCluster, false}, byCluster);
        // A live file owns its first cluster against deleted entries: what a deleted entry
        // names there was let go before the live file was written. Another live entry's data
        // beginning there, or any other entry's beside a deleted file, leave the file in doubt.
        const auto sharing =
            std::count_if(same.first, same.second, [&](const Start& start) { return start.live || !live; });
        if (sharing > 1)
            file.doubt = reasons.shared;
        const auto next =
            std::upper_bound(m_starts.begin(), m_starts.end(), Start{guess.firstCluster, false}, byCluster);
        // Where another entry's data begin, this file's have ended (or been overwritten).
        if (next != m_starts.end())
            clusters = std::min<std::uint64_t>(clusters, next->cluster - first);
        const std::uint64_t takenAt = taken.nextCovered(first);
        if (takenAt != ExtentSet::kNone) {
            // Only a live file's run: a deleted file's clusters may since have gone to a folder.
            if (live && takenAt != first && takenAt - first < std::min(clusters, wanted) &&
                lostClusters.covers(Extent{takenAt, 1}))
                contested.add(Extent{takenAt, 1});
            clusters = std::min(clusters, takenAt - first);
        }
        const std::uint64_t sector = volume.clusterToSector(first);
        if (clusterBytes == 0 || clusters == 0 || sector == kNone) {
            if (live && wanted != 0)
                liveBroken = liveBrokenByLive = true;
            continue;
        }
        clusters = std::min(clusters, wanted);
        // A directory's cluster that the tree does not reach (a deleted folder's, a stale
        // copy of one) is no file's data either.
        clusters = std::min(clusters, volume.clustersBeforeDirectory(first, clusters));
        if (live && clusters < wanted) {
            liveBroken = true;
            liveBrokenByLive = liveBrokenByLive || cutByLive(volume, guess, wanted, takenAt);
        }
        if (clusters == 0)
            continue;
        volume.addRun(file, sector * kSectorBytes,
                      std::min(file.size, Utils::saturatingMultiply(clusters, clusterBytes)));
        taken.add(Extent::clamped(first, clusters));
        // A run cut short of the size comes out partial by itself.
        if (file.doubt || clusters != wanted || file.size == 0)
            continue;
        const GuessedExtentProof::Verdict verdict =
            volume.measure
                ? volume.measure(sector * kSectorBytes, Utils::saturatingMultiply(clusters, clusterBytes), file.size)
                : GuessedExtentProof::Verdict::Silent;
        placed.push_back({&file, first, clusters, verdict});
    }
    for (const Placed& run : placed) {
        Bounds bounds = Bounds::any;
        if (!volume.fatBelieved && (liveBrokenByLive || (liveBroken && run.file->deleted)))
            bounds = Bounds::none;
        else if (!volume.fatBelieved && liveBroken)
            bounds = Bounds::live;
        // A run over clusters whose FAT entries were lost may hold a live file whose entry
        // is lost too, and what follows it says nothing of the clusters between: a live
        // file's run there is proven by its own bytes alone, as a deleted file's is.
        if (volume.unknownIn && volume.unknownIn(run.first, run.clusters))
            bounds = Bounds::none;
        run.file->doubt = proveRun(volume, run, bounds, reasons);
    }
    // A lost folder has nothing but its place to tie it to the volume: where a file's run
    // would go through it, it may be that file's bytes, so its files are not vouched for.
    // The file is cut there all the same.
    for (const LostFolder& lost : m_lostFolders) {
        const std::uint64_t at = contested.nextCovered(lost.cluster);
        if (at == ExtentSet::kNone || at - lost.cluster >= lost.clusters)
            continue;
        for (const auto& child : lost.directory->children)
            if (!child->isDirectory)
                child->doubt = reasons.lostInData;
    }
    m_guesses.clear();
    m_starts.clear();
    m_lostFolders.clear();
}

} // namespace FileSystems
