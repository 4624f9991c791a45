#pragma once

#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/GuessedExtentProof.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace FileSystems {

// The files of one volume whose clusters are guessed, and the lost folders, kept while the
// volume's directories are read and settled once all of them are.
//
// A guessed file is a deleted file whose first cluster the FAT shows free, or any file when
// no FAT copy answers. Its data are taken to lie contiguous from its first cluster, over at
// most the free run the FAT shows (none known: any), never over the first cluster of
// another entry's data, a cluster that holds a directory's entries (read by the tree or
// not), or clusters guessed for a file met before. A size that claims more is not believed:
// the file is cut there, and comes out partial.
//
// A guess that the size fits is still only a guess: the clusters after a file's first piece
// may hold the middle of a file whose start lies elsewhere. It is vouched for only where it
// proves itself: its own bytes, measured by their kind from the first byte, end exactly at
// its size; or the run ends exactly where something else begins (another entry's first
// cluster, a directory's cluster, a cluster a believed FAT shows in use, never-written space
// or the volume's end), so that no cluster of another file lies between. Where no FAT copy is
// believed, what follows a run proves it only while the live files' guesses fit: a live
// file's guess cut short or left without a cluster shows files lying in pieces, where a run
// may end at another's start by chance. Cut by something live, it takes that proof from
// every run; cut only by a deleted entry's first cluster, from the deleted files' runs, and
// a live file's run is then proven only by something live after it (not a deleted entry's
// start, which a live file may have taken since). Where the FAT's word on a cluster of a
// deleted file's run was lost (a believed copy shows it free only because its entry went with
// a sector of every copy; copies not believed show it in use or tell nothing), the cluster may
// be a live file's whose entry is gone too: nothing but the run's own bytes proves the run.
// Any other guessed file is in doubt, the reason in the log.
//
// A live file owns its first cluster against deleted entries that name it: the deleted ones
// are in doubt, the live one is not.
//
// A lost folder is a directory cluster that holds no "." entry (a later cluster of a
// directory, or one whose first cluster is gone), read when no FAT chain can say whose it
// is. Its entries become a folder of their own, named after its position.
class GuessedRuns {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // What placing the guesses needs of the volume.
    struct Volume {
        std::uint64_t clusterBytes = 0;
        // First sector of a cluster, or kNone.
        std::function<std::uint64_t(std::uint64_t cluster)> clusterToSector;
        // How many of count clusters from first lie before one that holds directory entries.
        std::function<std::uint64_t(std::uint64_t first, std::uint64_t count)> clustersBeforeDirectory;
        // Adds a byte run (from the volume's start) to a file.
        std::function<void(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length)> addRun;
        // What the file's own bytes say of a guessed run at the byte offset, of length bytes
        // (whole clusters), for a file of size bytes.
        std::function<GuessedExtentProof::Verdict(std::uint64_t offset, std::uint64_t length, std::uint64_t size)>
            measure;
        // Whether the cluster ends any run before it: a believed FAT shows it in use, it lies
        // past the volume's clusters, or it was never written.
        std::function<bool(std::uint64_t cluster)> endsRun;
        // Some FAT copy is believed: the guesses are deleted files' runs over free clusters.
        bool fatBelieved = false;
        // Whether the FAT's word on some of count clusters from first was lost (see
        // FATCopyJudge::isUnknown): a run over them is proven only by its own bytes.
        std::function<bool(std::uint64_t first, std::uint64_t count)> unknownIn;
    };
    // Why a guessed file is in doubt.
    struct Reasons {
        const char* shared;        // another entry's data start at the same cluster
        const char* lostInData;    // its lost folder lies where a live file's run would go
        const char* contradicted;  // its bytes, measured by their kind, end elsewhere
        const char* unproven;      // nothing proves where its run ends
    };

    void clear();

    // The first cluster of an entry's data (file or folder; "." and ".." are not), and
    // whether the entry is live.
    void addStart(std::uint32_t cluster, bool live) { m_starts.push_back({cluster, live}); }
    std::size_t startCount() const { return m_starts.size(); }
    // A cluster a directory's entries were read from; linked: by a directory that begins
    // with "." or is the root.
    void addDirectoryCluster(std::uint64_t cluster, bool linked);
    // The clusters a lost folder's entries were read from.
    void addLostClusters(std::uint64_t first, std::uint64_t count);
    // clusters: the free run the FAT shows from the first cluster, kNone when unknown.
    void addGuess(VolumeObjectImpl& file, std::uint32_t firstCluster, std::uint64_t clusters);
    // A lost folder, with the range of starts its entries added.
    void addLostFolder(VolumeObjectImpl& directory, std::uint64_t cluster, std::uint64_t clusters,
                       std::size_t startsBegin, std::size_t startsEnd);

    // Drops the lost folders whose first cluster a directory of the tree read as its own,
    // with the guesses and first clusters of their entries; answers the dropped folders,
    // which the caller deletes.
    std::unordered_set<const VolumeObjectImpl*> dropCopiedLostFolders();

    // Forgets these lost folders (their files now belong to a folder of the tree); their
    // clusters and their entries' first clusters stay claimed.
    void forgetLostFolders(const std::unordered_set<const VolumeObjectImpl*>& folders);

    // Gives the guessed files their runs; a lost folder that a live file's run would pass
    // through may be that file's bytes (a volume image kept as a file): its files are set in
    // doubt with lostInData. Empties the lists.
    void place(const Volume& volume, const Reasons& reasons);

private:
    // A guessed run placed whole (as many clusters as the size needs), with what its own
    // bytes say of it.
    struct Placed {
        VolumeObjectImpl* file;
        std::uint64_t first;
        std::uint64_t clusters;
        GuessedExtentProof::Verdict verdict;
    };
    // What following a run proves it: anything claimed, what is live only, nothing.
    enum class Bounds : std::uint8_t { any, live, none };
    // Whether the run proves itself (see above); the reason if not.
    const char* proveRun(const Volume& volume, const Placed& placed, Bounds bounds, const Reasons& reasons) const;
    // Another entry's data begin at the cluster (liveOnly: a live entry's), or a directory's
    // entries lie there.
    bool isClaimed(std::uint64_t cluster, bool liveOnly = false) const;
    // Some entry's data begin, or a directory's entries lie, at the cluster or after it.
    bool claimsAfter(std::uint64_t cluster) const;

    struct Start {
        std::uint32_t cluster;
        bool live;
    };

    struct Guess {
        VolumeObjectImpl* file;
        std::uint32_t firstCluster;
        std::uint64_t clusters;
    };
    // Whether a live file's guess, cut short of the clusters it wants, is cut by something
    // live: it would be cut as short with the deleted entries' first clusters left out.
    // takenAt: the first cluster from its first on that a folder or an earlier run took.
    bool cutByLive(const Volume& volume, const Guess& guess, std::uint64_t wanted, std::uint64_t takenAt) const;

    struct LostFolder {
        VolumeObjectImpl* directory;
        std::uint64_t cluster;
        std::uint64_t clusters;  // from there up to the last one that held entries
        std::size_t startsBegin;
        std::size_t startsEnd;
    };

    std::vector<Guess> m_guesses;
    std::vector<LostFolder> m_lostFolders;
    std::vector<Start> m_starts;
    // Clusters read as directory data, by any directory (lost folders included); and those
    // read by directories that begin with "." or are the root.
    ExtentSet m_directoryClusters;
    ExtentSet m_linkedClusters;
};

} // namespace FileSystems
