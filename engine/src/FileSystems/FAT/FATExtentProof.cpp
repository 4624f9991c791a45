#include "engine/src/FileSystems/FAT/FATExtentProof.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/FAT/GuessedRuns.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <algorithm>

namespace FileSystems {

namespace {

// The proof is the scanner's verdict on the files of its walk, and logs as the scanner.
constexpr const char* kLogTag = "FSScannerFAT";

using Verdict = FATCopyJudge::Verdict;

bool agreed(Verdict verdict)
{
    return verdict == Verdict::Agreed || verdict == Verdict::Resolved;
}

} // namespace

// Why a file's bytes cannot be vouched for, by rule.
const char* FATExtentProof::text(Doubt doubt)
{
    switch (doubt) {
    // 1. Chains.
    case Doubt::NoFAT:
        return "no copy of the FAT could be believed: its clusters are guessed to lie in one run";
    case Doubt::CopiesDisagree:
        return "the copies of the FAT disagree on its clusters";
    case Doubt::FreeStart:
        return "its first cluster is free in the FAT, though a live file's chain begins in use: its entry's first "
               "cluster may be damaged";
    case Doubt::Taken:
        return "it is deleted and its clusters now belong to another file";
    case Doubt::LostTaken:
        return "its folder was found in a cluster the FAT shows free, and its clusters now belong to another file";
    case Doubt::Loop:
        return "its cluster chain loops";
    case Doubt::ChainSize:
        return "its cluster chain does not end where its size says";
    // 2. Entries.
    case Doubt::DamagedEntry:
        return "its folder entry lies among damaged entries: its size or first cluster may be damaged too";
    case Doubt::PastEndMark:
        return "its entry lies after its folder's end mark: a leftover of a file the folder no longer holds, whose "
               "clusters may have been used since";
    // 4. Cross-links.
    case Doubt::CrossLinked:
        return "another file's cluster chain runs through its clusters";
    // 5. Guesses.
    case Doubt::Shared:
        return "another entry's data start at the same cluster";
    case Doubt::LostInData:
        return "its folder was found only in a cluster that another file's data seem to cover: the folder may be "
               "that file's bytes";
    case Doubt::GuessContradicted:
        return "no FAT chain names its clusters, and its bytes, read by their kind from its first cluster on, do not "
               "end where its size says or fail a check their kind carries: the clusters after its first piece are "
               "another file's";
    case Doubt::GuessUnproven:
        return "no FAT chain names its clusters, and its own bytes do not prove that it lies in one run (no check of "
               "their kind holds them whole): the clusters after its first piece may be another file's";
    // 6. Deleted files of damaged folders.
    case Doubt::DeletedOnDamagedVolume:
        return "it is deleted and the volume's folders hold damaged entries: nothing but its own entry tells its size "
               "and first cluster";
    }
    return "its extent is not proven";
}

FileInf::FindVerdict FATExtentProof::verdict(Doubt doubt)
{
    switch (doubt) {
    case Doubt::Taken:
    case Doubt::LostTaken:
    case Doubt::Loop:
    case Doubt::ChainSize:
    case Doubt::CrossLinked:
    case Doubt::GuessContradicted:
        return FileInf::FindVerdict::contradicted(FileInf::FindVerdict::kUnknown, text(doubt));
    default:
        return FileInf::FindVerdict::notVerified(text(doubt));
    }
}

void FATExtentProof::clear()
{
    m_files.clear();
    m_chained.clear();
    m_liveChained.clear();
    m_overwritten.clear();
}

void FATExtentProof::addFile(VolumeObjectImpl& file, const Chain& chain, const Entry& entry)
{
    m_files.push_back({&file, chain, entry});
}

void FATExtentProof::forgetFilesOf(const std::unordered_set<const VolumeObjectImpl*>& folders)
{
    std::erase_if(m_files, [&](const File& file) { return folders.count(file.file->parent) != 0; });
}

FileInf::FindVerdict FATExtentProof::chainDoubt(const Chain& chain, const Entry& entry, bool& proven)
{
    proven = false;
    switch (chain.runs) {
    case Runs::Guessed:
        // When the volume's copies were there but too damaged to believe, a file of more than
        // one cluster may well lie elsewhere (its run is guessed, see rule 5).
        return chain.noCopyBelieved ? verdict(Doubt::NoFAT) : FileInf::FindVerdict();
    case Runs::StartFree:
        // The first cluster is free, as deleting a file leaves it. A live entry's chain begins
        // in use: in a folder the FAT shows in use, a free first cluster is a damaged entry's
        // (or a damaged FAT's). A folder the FAT shows free was deleted with its files.
        if (chain.verdict == Verdict::Disputed)
            return verdict(Doubt::CopiesDisagree);
        return chain.liveStartInUsedFolder ? verdict(Doubt::FreeStart) : FileInf::FindVerdict();
    case Runs::Chained:
        break;
    }
    // A deleted file whose first cluster is in use follows another file's chain, and so does a
    // file of a lost folder (its folder's cluster is free). A chain that ends elsewhere than
    // the size says, or that the copies dispute, may have left the file's clusters through a
    // damaged entry. A chain shorter than the size is followed as far as it goes: the file
    // comes out cut.
    FileInf::FindVerdict doubt;
    if (entry.deleted)
        doubt = verdict(Doubt::Taken);
    else if (entry.inLostFolder)
        doubt = verdict(Doubt::LostTaken);
    else if (chain.status == fcsLoop)
        doubt = verdict(Doubt::Loop);
    else if (chain.verdict == Verdict::Disputed)
        doubt = verdict(Doubt::CopiesDisagree);
    else if (chain.length == fclLong || (chain.status != fcsEndOfChain && chain.length == fclExact))
        doubt = verdict(Doubt::ChainSize);
    proven = !doubt.isInDoubt() && chain.status == fcsEndOfChain && chain.length == fclExact && agreed(chain.verdict);
    return doubt;
}

FileInf::FindVerdict FATExtentProof::entryDoubt(const Entry& entry, bool chainProven)
{
    // The damage that broke rules of the sector's entries may have changed this one's size or
    // first cluster too, without breaking one: beside one mended entry, unless its chain, which
    // ends exactly where its size says, vouches for both. An entry read mended that lost only
    // its first letter, which its long name's checksum gives back, is vouched for by such a
    // chain too.
    if ((entry.damagedSector || (entry.besideMended && !chainProven)) && !(entry.onlyFirstLetterLost && chainProven))
        return verdict(Doubt::DamagedEntry);
    // An entry after its folder's end mark is no live one: what it names was let go.
    if (entry.pastEndMark)
        return verdict(Doubt::PastEndMark);
    return {};
}

void FATExtentProof::prove(const FATVolume& volume, GuessedRuns& guessed,
                           const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories,
                           std::uint32_t damagedSectors, std::uint64_t volumeStart)
{
    // 1. Chains, and 2. entries.
    for (const File& file : m_files) {
        bool proven = false;
        file.file->verdict = chainDoubt(file.chain, file.entry, proven);
        if (file.chain.runs == Runs::Chained) {
            if (!file.file->isInDoubt())
                m_chained.push_back({file.file, file.chain.vouchedByCopies});
            if (!file.entry.deleted)
                m_liveChained.push_back(file.file);
            else
                m_overwritten.push_back(file.file);
        }
        if (!file.file->isInDoubt())
            file.file->verdict = entryDoubt(file.entry, proven);
    }
    m_files.clear();
    // 3. Overwritten deleted files, and 4. cross-links.
    trimOverwrittenFiles(volume.clusterBytes());
    markCrossLinkedFiles();
    // 5. Guesses.
    guessed.place(volume, {verdict(Doubt::Shared), verdict(Doubt::LostInData), verdict(Doubt::GuessContradicted),
                           verdict(Doubt::GuessUnproven)});
    // 6. Deleted files of damaged folders.
    doubtDeletedFilesOfDamagedFolders(directories, damagedSectors, volumeStart);
}

void FATExtentProof::trimOverwrittenFiles(std::uint64_t clusterBytes)
{
    // The bytes the chains of live files hold.
    ExtentSet live;
    for (const VolumeObjectImpl* file : m_liveChained)
        for (const auto& [offset, length] : file->runs)
            live.add(Extent{offset, length});
    // A deleted file whose first cluster is in use has been overwritten: where a live file's
    // chain holds that cluster, the chain is that file's, and a copy of it would only repeat
    // the live file (as often as deleted entries point there). Such a file keeps its first
    // cluster, to show what lies there now. And the same clusters go to one deleted file only.
    ExtentSet given;
    for (VolumeObjectImpl* file : m_overwritten) {
        if (file->runs.empty())
            continue;
        const std::uint64_t first = file->runs.front().first;
        if (given.covers(Extent{first, 1})) {
            file->runs.clear();
            continue;
        }
        if (live.covers(Extent{first, 1})) {
            file->runs.resize(1);
            file->runs.front().second = std::min<std::uint64_t>(file->runs.front().second, clusterBytes);
        }
        for (const auto& [offset, length] : file->runs)
            given.add(Extent{offset, length});
    }
    m_overwritten.clear();
    m_liveChained.clear();
}

void FATExtentProof::markCrossLinkedFiles()
{
    std::vector<ChainSpan> spans;
    for (const Chained& chained : m_chained)
        for (const auto& run : chained.file->runs)
            spans.push_back(
                {run.first, Utils::saturatingAdd(run.first, run.second), chained.file, chained.vouchedByCopies});
    std::sort(spans.begin(), spans.end(), [](const ChainSpan& a, const ChainSpan& b) { return a.start < b.start; });
    // A file whose first cluster lies inside another file's chain, past that chain's first
    // cluster, where two FAT copies or more link a cluster into it alike: no file begins where
    // a chain leads, and copies damaged apart rarely agree on a wrong link, so the file's one
    // entry is the damaged one. Where one copy alone says so, the link may be the damage.
    const std::unordered_set<const VolumeObjectImpl*> inside = filesBeginningInsideAChain(spans);
    const auto beginsInsideAnother = [&inside](const VolumeObjectImpl& file) { return inside.count(&file) != 0; };
    // Two chains that share a cluster cannot both be right: neither file is vouched for, unless
    // one of them alone begins inside the other's chain.
    VolumeObjectImpl* reaching = nullptr;
    std::uint64_t reachEnd = 0;
    for (const ChainSpan& span : spans) {
        if (reaching && span.start < reachEnd && span.file != reaching) {
            const bool spanInside = beginsInsideAnother(*span.file);
            const bool reachingInside = beginsInsideAnother(*reaching);
            if (spanInside || !reachingInside)
                span.file->verdict = verdict(Doubt::CrossLinked);
            if (reachingInside || !spanInside)
                reaching->verdict = verdict(Doubt::CrossLinked);
        }
        if (span.end > reachEnd) {
            reachEnd = span.end;
            reaching = span.file;
        }
    }
    m_chained.clear();
}

std::unordered_set<const VolumeObjectImpl*> FATExtentProof::filesBeginningInsideAChain(
    const std::vector<ChainSpan>& spans) const
{
    // A file's own runs never cover its first cluster but the first run, which begins there
    // (a chain holds no cluster twice). So a file begins inside another chain where a vouched
    // run that begins before its first cluster reaches past it, or where a vouched run that is
    // not its file's first begins right there. One sweep over the runs (sorted by start) and
    // the first clusters, in order.
    std::unordered_set<std::uint64_t> laterRunStarts;
    for (const ChainSpan& span : spans)
        if (span.vouchedByCopies && span.start != span.file->runs.front().first)
            laterRunStarts.insert(span.start);
    std::vector<std::pair<std::uint64_t, const VolumeObjectImpl*>> heads;
    for (const Chained& chained : m_chained)
        if (!chained.file->runs.empty())
            heads.emplace_back(chained.file->runs.front().first, chained.file);
    std::sort(heads.begin(), heads.end());
    std::unordered_set<const VolumeObjectImpl*> inside;
    std::size_t next = 0;
    std::uint64_t reach = 0;
    for (const auto& [head, file] : heads) {
        for (; next < spans.size() && spans[next].start < head; ++next)
            if (spans[next].vouchedByCopies)
                reach = std::max(reach, spans[next].end);
        if (reach > head || laterRunStarts.count(head) != 0)
            inside.insert(file);
    }
    return inside;
}

void FATExtentProof::doubtDeletedFilesOfDamagedFolders(
    const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories, std::uint32_t damagedSectors,
    std::uint64_t volumeStart)
{
    if (damagedSectors == 0)
        return;
    KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << volumeStart << ": " << damagedSectors
                                   << " folder sectors hold damaged entries; its deleted files are in doubt";
    // A live file's FAT chain checks its entry; a deleted file's entry is all there is, and the
    // damage seen elsewhere may have changed it without breaking a rule.
    for (const auto& directory : directories)
        if (directory)
            for (const auto& child : directory->children)
                if (child->isFile && child->deleted && !child->isInDoubt())
                    child->verdict = verdict(Doubt::DeletedOnDamagedVolume);
}

} // namespace FileSystems
