#pragma once

#include "engine/src/FileSystems/FAT/FATCopyJudge.h"
#include "engine/src/FileSystems/FAT/FATTable.h"
#include "recognition/src/FindVerdict.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

namespace FileSystems {

class FATVolume;
class GuessedRuns;
class VolumeObjectImpl;

// Decides whether a FAT file's extent is proven, and if not, why (the guessed runs apply
// their own rule with its texts, and the rebuilt-volume check revises files afterwards). The
// folder walk records per file what it learned (how its chain was walked, what its entry's
// sector showed); once every folder is read, prove applies the rules in one order, each with
// its reason (see the table in the .cpp and FAT/README.md):
//   1. chains: what the copies say of the file's chain, or why its run is guessed;
//   2. entries: damage in the file's directory sector, an entry past its folder's end mark;
//   3. overwritten deleted files: cut to the first cluster a live file's chain now holds;
//   4. cross-links: two chains that share a cluster;
//   5. guesses: the runs of the files no chain gives (GuessedRuns, GuessedExtentProof);
//   6. deleted files of a volume whose folders hold damaged entries.
// A later rule gives a reason only to a file without one, except the cross-link and the
// guesses' shared first cluster and lost folder in data, which replace it.
class FATExtentProof {
public:
    // Why a file's bytes cannot be vouched for; text gives the reason the log shows.
    enum class Doubt : std::uint8_t {
        NoFAT,
        CopiesDisagree,
        FreeStart,
        Taken,
        LostTaken,
        Loop,
        ChainSize,
        DamagedEntry,
        PastEndMark,
        CrossLinked,
        Shared,
        LostInData,
        GuessContradicted,
        GuessUnproven,
        DeletedOnDamagedVolume,
    };
    static const char* text(Doubt doubt);
    // The verdict a file in doubt by the rule gets: contradicted where its chain or another
    // file's shows bytes that are not its own, else not verified; with text(doubt) as why.
    static FileInf::FindVerdict verdict(Doubt doubt);

    // How the file's runs were given.
    enum class Runs : std::uint8_t {
        Guessed,    // no copy answers for the chain: one run guessed from the first cluster
        StartFree,  // the first cluster is free: a guessed run over the free clusters after it
        Chained,    // the chain the copies give
    };
    // What the walk learned of a file's chain: its verdict and walk are the ones its runs
    // follow (a chain whose copies lost only its last word counts as agreed and exact).
    struct Chain {
        Runs runs = Runs::Guessed;
        FATCopyJudge::Verdict verdict = FATCopyJudge::Verdict::NoCopy;
        FATChainStatus status = fcsOutOfRange;
        FATChainLength length = fclShort;
        // The copies agreed on it (Agreed), two or more of them compared, or lost only its last
        // word; a Resolved chain, one copy's sound walk, is not.
        bool vouchedByCopies = false;
        // Guessed: copies were read, but none is believed.
        bool noCopyBelieved = false;
        // StartFree: the file is live, not empty, and its folder is one the FAT shows in use.
        bool liveStartInUsedFolder = false;
    };
    // What the walk learned of a file's entry.
    struct Entry {
        bool deleted = false;
        // The file's folder was read as a lost folder.
        bool inLostFolder = false;
        // It lies among damaged entries, or was read mended itself (or breaks a rule no file
        // keeps: a label bit beside clusters, a high word on FAT12 and FAT16).
        bool damagedSector = false;
        // It lies beside the one mended entry of its sector, or in a sector whose only damage
        // is long-name parts.
        bool besideMended = false;
        // It was read mended, and only its first letter was lost (its long name gives it back).
        bool onlyFirstLetterLost = false;
        // It lies after its folder's end mark.
        bool pastEndMark = false;
    };

    void clear();
    // A file the walk gave runs (in the order met).
    void addFile(VolumeObjectImpl& file, const Chain& chain, const Entry& entry);
    // Forgets the files of these folders, which are about to go.
    void forgetFilesOf(const std::unordered_set<const VolumeObjectImpl*>& folders);

    // Applies the rules above. directories: every folder read, whose deleted files rule 6
    // judges; damagedSectors: the folder sectors read with damaged entries; volumeStart: for
    // the log. Forgets the files.
    void prove(const FATVolume& volume, GuessedRuns& guessed,
               const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories, std::uint32_t damagedSectors,
               std::uint64_t volumeStart);

    // The reason rule 1 gives, or null; proven: the chain proves the file's extent.
    static FileInf::FindVerdict chainDoubt(const Chain& chain, const Entry& entry, bool& proven);
    // The reason rule 2 gives a file rule 1 left without one, or null.
    static FileInf::FindVerdict entryDoubt(const Entry& entry, bool chainProven);

private:
    struct File {
        VolumeObjectImpl* file;
        Chain chain;
        Entry entry;
    };
    // A run of a chained file, in bytes of the volume.
    struct ChainSpan {
        std::uint64_t start;
        std::uint64_t end;
        VolumeObjectImpl* file;
        bool vouchedByCopies;
    };
    struct Chained {
        VolumeObjectImpl* file;
        bool vouchedByCopies;
    };

    void trimOverwrittenFiles(std::uint64_t clusterBytes);
    void markCrossLinkedFiles();
    // The chained files whose first cluster lies inside another file's chain that two FAT
    // copies or more vouch for, past its first cluster (spans: every chained file's runs,
    // sorted by start).
    std::unordered_set<const VolumeObjectImpl*> filesBeginningInsideAChain(const std::vector<ChainSpan>& spans) const;
    static void doubtDeletedFilesOfDamagedFolders(const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories,
                                                  std::uint32_t damagedSectors, std::uint64_t volumeStart);

    std::vector<File> m_files;
    // Filled by rule 1: files whose runs follow a chain nothing casts doubt on; live files
    // whose runs follow a chain, vouched for or not; deleted files that follow a chain in use.
    std::vector<Chained> m_chained;
    std::vector<VolumeObjectImpl*> m_liveChained;
    std::vector<VolumeObjectImpl*> m_overwritten;
};

} // namespace FileSystems
