#pragma once

#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/FAT/GuessedExtentProof.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace FileSystems {

// The files of one volume whose clusters are guessed, and the lost folders, kept while the
// volume's directories are read and settled once all of them are.
//
// A guessed file is one whose first cluster the FAT shows free (deleted or live), or any
// file when no FAT copy answers. Its data are taken to lie contiguous from its first cluster, over at
// most the free run the FAT shows (none known: any), never over the first cluster of
// another entry's data, a cluster that holds a directory's entries (read by the tree or
// not), or clusters guessed for a file met before. A size that claims more is not believed:
// the file is cut there, and comes out partial.
//
// A guess that the size fits is still only a guess: the clusters after a file's first piece
// may hold the middle of a file whose start lies elsewhere, and a deleted file's first
// cluster may have been written over since. What follows the run says nothing of the
// clusters between: the clusters of a deleted file's guess are free in the FAT whether they
// held its own bytes or a piece of another deleted file, and another entry's first cluster
// or a cluster in use after them only shows where something else begins. So a guessed run
// is vouched for only where the file's own bytes prove it (GuessedExtentProof): they begin
// as a kind the recognizers know, measured by their kind from the first byte they end
// exactly at the size, and every check the kind carries passes over them (a JPEG decodes to
// its end of image, a PNG's and a ZIP's CRCs hold, a film's tables point into its media
// data). A live file that fits in one cluster needs no guess. Any other guessed file is in
// doubt, the reason in the log.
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

    // What a guessed run's own bytes say of it: offset and length (whole clusters) in bytes
    // from the volume's start, for a file of size bytes; the checks of every byte that would
    // prove it are left to run once its bytes are copied (its verdict pending till then), or
    // Proven where they ran already.
    using Measure =
        std::function<GuessedExtentProof::Deferred(std::uint64_t offset, std::uint64_t length, std::uint64_t size)>;
    // Why a guessed file is in doubt.
    struct Reasons {
        FileInf::FindVerdict shared;        // another entry's data start at the same cluster
        FileInf::FindVerdict lostInData;    // its lost folder lies where a live file's run would go
        FileInf::FindVerdict contradicted;  // its bytes, measured by their kind, end elsewhere
        FileInf::FindVerdict unproven;      // its bytes do not prove its run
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
    // doubt with lostInData. Empties the lists. The volume answers where clusters lie, which
    // hold directory entries, and what a run's own bytes say (FATVolume::measureGuessedRun).
    void place(const FATVolume& volume, const Reasons& reasons);
    // The same, with what the runs' own bytes say given by measure.
    void place(const FATVolume& volume, const Reasons& reasons, const Measure& measure);

private:
    // A guessed run placed whole (as many clusters as the size needs), with what its own
    // bytes say of it.
    struct Placed {
        VolumeObjectImpl* file;
        std::uint64_t clusters;
        GuessedExtentProof::Deferred measure;
    };
    // Whether the run's own bytes prove it (see above), or the checks that may (its verdict
    // pending); the reason if not.
    static void proveRun(const Placed& placed, const Reasons& reasons);

    struct Start {
        std::uint32_t cluster;
        bool live;
    };

    struct Guess {
        VolumeObjectImpl* file;
        std::uint32_t firstCluster;
        std::uint64_t clusters;
    };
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
