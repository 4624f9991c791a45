// The proof of a FAT file's extent over a volume of zeros (clusters of 2 KiB from sector 100):
// what the walk learned of each file goes in, and the rules decide, in their order, which
// files are whole and why the others are not. Each row is a small scene whose rules meet:
// a chain's reason before an entry's, a cross-link over an entry's, a guess left alone where
// the entry already put it in doubt, the deleted files of a damaged volume.

#include "engine/src/FileSystems/FAT/FATExtentProof.h"
#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/FAT/GuessedRuns.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include "core/src/MemoryDataView.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using FileSystems::FATExtentProof;
using FileSystems::VolumeObjectImpl;
using Doubt = FATExtentProof::Doubt;
using Runs = FATExtentProof::Runs;
using Verdict = FileSystems::FATCopyJudge::Verdict;

// Each scene's files are built by hand, passed through FATExtentProof together, and the reason and
// byte count left on each file are compared with the scene's row. The small builders make the
// Chain and Entry records, and prove() turns a scene into a folder of file objects, giving chained
// files their runs and the others a guess. No FAT is ever written: what a chain is said to be
// comes from its record alone. The files of a scene are judged in one call, because several rules
// depend on what the others claim, and the results come back in the scene's order.
constexpr std::uint64_t kProofCluster = 2048;

// Gives the byte offset of a cluster of at least 2: cluster 4 lies at (2 × 4 + 100) × 512 = 55296.
// The 4 sectors must match kProofCluster, and the 100 must match the layout's relativeDataSector
// in prove().
std::uint64_t clusterOffset(std::uint64_t cluster)
{
    return ((cluster - 2) * 4 + 100) * 512;
}

// One file as the walk met it: its clusters (a chain's, or the first of a guess), the size
// they hold less 100 bytes (or `size`), what the walk learned.
struct SceneFile {
    // Empty for a file without clusters, which gets no runs and is not handed to addFile. For a
    // guess only the first is used as a cluster; the others just count towards the size.
    std::vector<std::uint32_t> clusters;
    FATExtentProof::Chain chain;
    FATExtentProof::Entry entry;
    // The missing 100 bytes leave the last cluster needed but not full: three clusters give 6044
    // bytes.
    std::uint64_t size = 0;  // 0: clusters × 2 KiB − 100
};

// The best case, which the other chained records start from: the copies agree, the chain reaches
// its end mark, and its length fits the size. The argument says whether copies vouch for it, which
// settles who is at fault when a second file begins inside the chain.
FATExtentProof::Chain proven(bool vouched = true)
{
    FATExtentProof::Chain chain;
    chain.runs = Runs::Chained;
    chain.verdict = Verdict::Agreed;
    chain.status = FileSystems::fcsEndOfChain;
    chain.length = FileSystems::fclExact;
    chain.vouchedByCopies = vouched;
    return chain;
}

// Changes three facts of a proven chain and leaves the rest, so vouchedByCopies stays true even
// with a disputed verdict.
FATExtentProof::Chain chained(Verdict verdict, FileSystems::FATChainStatus status, FileSystems::FATChainLength length)
{
    FATExtentProof::Chain chain = proven();
    chain.verdict = verdict;
    chain.status = status;
    chain.length = length;
    return chain;
}

// Leaves runs at its default, which prove() treats as a guess, since it is not Chained.
FATExtentProof::Chain guessed(bool noCopyBelieved = false)
{
    FATExtentProof::Chain chain;
    chain.noCopyBelieved = noCopyBelieved;
    return chain;
}

FATExtentProof::Entry entryOf(bool deleted = false)
{
    FATExtentProof::Entry entry;
    entry.deleted = deleted;
    return entry;
}

FATExtentProof::Entry besideMended()
{
    FATExtentProof::Entry entry;
    entry.besideMended = true;
    return entry;
}

// The entry lies in a damaged sector. By default that costs the file even on a proven chain; with
// only the first letter lost, the proven chain is enough.
FATExtentProof::Entry damaged(bool onlyFirstLetterLost = false)
{
    FATExtentProof::Entry entry;
    entry.damagedSector = true;
    entry.onlyFirstLetterLost = onlyFirstLetterLost;
    return entry;
}

// One row of the test. The files are judged in the order listed, and doubts must hold one element
// for each, in that order.
struct Scene {
    const char* what;
    std::vector<SceneFile> files;
    std::uint32_t damagedSectors;
    // Per file: its reason, or none; then how many bytes its runs hold.
    std::vector<std::optional<Doubt>> doubts;
    std::vector<std::uint64_t> bytes;  // empty: not checked
};

// Runs the walk's records of the scene through the proof, the files in one folder, and
// answers each file's reason and bytes.
std::pair<std::vector<const char*>, std::vector<std::uint64_t>> prove(const Scene& scene)
{
    FileSystems::FileSystemInfo layout;
    layout.kind = FileSystems::fsFAT16;
    layout.blockSize = kProofCluster;
    layout.blockCount = 10000;
    layout.relativeDataSector = 100;
    // Zeros give a guess no content to prove itself by. The highest cluster the scenes use, 21,
    // ends at byte 92160, well inside this 1 MiB.
    Utils::MemoryDataView view(std::vector<std::uint8_t>(1 << 20, 0));
    FileSystems::FATVolume volume(view, layout);
    volume.reset();

    std::deque<std::unique_ptr<VolumeObjectImpl>> directories;
    directories.push_back(std::make_unique<VolumeObjectImpl>(nullptr, true));
    VolumeObjectImpl& folder = *directories.back();
    FileSystems::GuessedRuns guesses;
    FATExtentProof proof;
    // Inside the loop, scene is the single file; the range expression and the call to
    // proof.prove() after the loop still mean the whole Scene.
    for (const SceneFile& scene : scene.files) {
        auto file = std::make_unique<VolumeObjectImpl>(nullptr, false);
        file->deleted = scene.entry.deleted;
        file->size = scene.size != 0 ? scene.size : scene.clusters.size() * kProofCluster - 100;
        // A file without clusters skips all of this but still joins the folder, so the proof can
        // reach it only through directories.
        if (!scene.clusters.empty()) {
            // The first cluster is registered for chained files as well, with a flag for live
            // ones, so that files claiming the same start can be weighed against each other.
            guesses.addStart(scene.clusters.front(), !scene.entry.deleted);
            if (scene.chain.runs == Runs::Chained)
                for (const std::uint32_t cluster : scene.clusters)
                    volume.addRun(*file, clusterOffset(cluster), kProofCluster);
            else
                guesses.addGuess(*file, scene.clusters.front(), FileSystems::GuessedRuns::kNone);
            proof.addFile(*file, scene.chain, scene.entry);
        }
        // Moving the pointer leaves the object where it is, so the references given out above
        // still name this file.
        folder.addChild(std::move(file));
    }
    // Comes after the loop, since shared clusters and shared starts show only once all files are
    // known.
    proof.prove(volume, guesses, directories, scene.damagedSectors, 0);
    std::pair<std::vector<const char*>, std::vector<std::uint64_t>> outcome;
    for (const auto& file : folder.children) {
        outcome.first.push_back(file->verdict.getWhy());
        std::uint64_t bytes = 0;
        // Summing the lengths gives the same count whether or not neighbouring clusters were
        // joined into one run.
        for (const auto& run : file->runs)
            bytes += run.second;
        outcome.second.push_back(bytes);
    }
    return outcome;
}

// Turns a reason into text for comparing: EXPECT_EQ on two char pointers would compare addresses,
// and a std::string must not be made from null.
std::string shown(const char* doubt)
{
    return doubt ? doubt : "(whole)";
}

TEST(FATExtentProof, TheRulesMeetInTheirOrder)
{
    using FileSystems::fclExact;
    using FileSystems::fclLong;
    using FileSystems::fclShort;
    using FileSystems::fcsEndOfChain;
    using FileSystems::fcsFreeEntry;
    using FileSystems::fcsLoop;
    // An empty optional stands for a file expected to carry no reason.
    const std::optional<Doubt> whole;
    FATExtentProof::Chain startFree;
    // The first cluster is free in the FAT although the entry is live and its folder in use;
    // prove() gives such a file a guess, as its runs are not Chained.
    startFree.runs = Runs::StartFree;
    startFree.liveStartInUsedFolder = true;
    FATExtentProof::Chain startFreeDisputed = startFree;
    startFreeDisputed.verdict = Verdict::Disputed;
    // Both a deleted entry and one behind the directory's end mark; its row shows that the chain's
    // reason still stands.
    FATExtentProof::Entry pastEnd = entryOf(true);
    pastEnd.pastEndMark = true;
    FATExtentProof::Entry lost = entryOf();
    lost.inLostFolder = true;

    // Each scene gets its own volume, so cluster numbers may recur. Byte counts of chained files
    // are whole clusters, three being 6144, while a guess stops at the file's size: two clusters
    // less 100 bytes, 3996. In the row with two deleted files on clusters 5 and 6 of a live chain
    // 4-5-6, the first keeps cluster 5, 2048 bytes, and the second keeps nothing.
    const Scene scenes[] = {
        {"a proven chain vouches for an entry beside the mended one; a resolved one too",
         {{{4, 5, 6}, proven(), besideMended()}, {{7, 8}, chained(Verdict::Resolved, fcsEndOfChain, fclExact), besideMended()}},
         1, {whole, whole}, {3 * kProofCluster, 2 * kProofCluster}},
        {"the chain's reason comes before the entry's",
         {{{4, 5, 6}, chained(Verdict::Agreed, fcsEndOfChain, fclLong), besideMended()},
          {{7, 8}, chained(Verdict::Agreed, fcsFreeEntry, fclExact), damaged()},
          {{9, 10}, chained(Verdict::Disputed, fcsEndOfChain, fclExact), damaged(true)},
          {{11, 12}, chained(Verdict::Agreed, fcsLoop, fclShort), entryOf()}},
         1, {Doubt::ChainSize, Doubt::ChainSize, Doubt::CopiesDisagree, Doubt::Loop}, {}},
        {"a damaged entry costs its file even on a proven chain, unless only its first letter was lost",
         {{{4, 5}, proven(), damaged()}, {{6, 7}, proven(), damaged(true)}},
         1, {Doubt::DamagedEntry, whole}, {}},
        {"a short chain cuts the file without a reason of its own, and vouches for no entry beside the mended one",
         {{{4}, chained(Verdict::Agreed, fcsEndOfChain, fclShort), besideMended(), 3 * kProofCluster}},
         1, {Doubt::DamagedEntry}, {kProofCluster}},
        {"deleted and lost-folder files on chains in use; a deleted one past the end mark keeps the chain's reason",
         {{{4, 5}, proven(), entryOf(true)}, {{6, 7}, proven(), pastEnd}, {{8, 9}, proven(), lost}},
         0, {Doubt::Taken, Doubt::Taken, Doubt::LostTaken}, {}},
        {"a deleted file on a live file's chain keeps that chain's first cluster only, and only once",
         {{{4, 5, 6}, proven(), entryOf()}, {{5, 6}, proven(), entryOf(true)}, {{5, 6}, proven(), entryOf(true)}},
         0, {whole, Doubt::Taken, Doubt::Taken}, {3 * kProofCluster, kProofCluster, 0}},
        {"two chains that share a cluster: both in doubt, the cross-link over an entry's reason",
         {{{4, 5, 6}, proven(false), entryOf()}, {{6, 7}, proven(false), damaged()}},
         1, {Doubt::CrossLinked, Doubt::CrossLinked}, {}},
        {"a file that begins inside a chain two copies vouch for is the damaged one",
         {{{4, 5, 6}, proven(true), entryOf()}, {{5, 9}, proven(false), entryOf()}},
         0, {whole, Doubt::CrossLinked}, {}},
        {"a chain already in doubt is no party to a cross-link",
         {{{4, 5, 6}, proven(), entryOf()}, {{6, 7}, chained(Verdict::Disputed, fcsEndOfChain, fclExact), entryOf()}},
         0, {whole, Doubt::CopiesDisagree}, {}},
        {"guesses: no believed copy, a free first cluster in a folder in use, disputed copies",
         {{{4, 5}, guessed(true), entryOf()}, {{10, 11}, startFree, entryOf()}, {{20, 21}, startFreeDisputed, entryOf()}},
         0, {Doubt::NoFAT, Doubt::FreeStart, Doubt::CopiesDisagree}, {2 * kProofCluster - 100, 2 * kProofCluster - 100, 2 * kProofCluster - 100}},
        {"a guess its bytes do not prove; one of a single live cluster needs no proof; the entry's reason stays",
         {{{4, 5, 6}, guessed(), entryOf()}, {{10}, guessed(), entryOf()}, {{20, 21}, guessed(), besideMended()}},
         1, {Doubt::GuessUnproven, whole, Doubt::DamagedEntry}, {}},
        {"a live file owns its first cluster against a deleted entry; two live ones share it",
         {{{4, 5}, guessed(), entryOf()}, {{4, 5}, guessed(), entryOf(true)}, {{10}, guessed(), entryOf()}, {{10}, guessed(), entryOf()}},
         0, {Doubt::GuessUnproven, Doubt::Shared, Doubt::Shared, Doubt::Shared}, {}},
        {"a damaged volume's deleted files: those without a reason, a cluster or none",
         {{{}, {}, entryOf(true), 5000}, {{4, 5}, proven(), entryOf(true)}, {{}, {}, entryOf(), 5000}},
         2, {Doubt::DeletedOnDamagedVolume, Doubt::Taken, whole}, {}},
        {"no damaged sector: a deleted file without clusters is left alone",
         {{{}, {}, entryOf(true), 5000}},
         0, {whole}, {}},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        const auto [doubts, bytes] = prove(scene);
        // Stops the scene before the loop below could index past the expected reasons.
        ASSERT_EQ(doubts.size(), scene.doubts.size());
        for (std::size_t i = 0; i < doubts.size(); ++i) {
            const char* expected = scene.doubts[i] ? FATExtentProof::text(*scene.doubts[i]) : nullptr;
            EXPECT_EQ(shown(doubts[i]), shown(expected)) << "file " << i;
        }
        // Ends at the shorter list, so a scene with no byte counts checks only the reasons.
        for (std::size_t i = 0; i < scene.bytes.size() && i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], scene.bytes[i]) << "file " << i;
    }
}

} // namespace
