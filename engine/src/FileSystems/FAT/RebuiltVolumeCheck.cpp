/*
 * Sorts the volume records into two groups: referees, found by a boot sector and with a believed
 * FAT, and rebuilt volumes that have neither. Each rebuilt volume's object tree is then walked,
 * and every file not yet in doubt has its runs turned into byte ranges of the device. Those ranges
 * are tested first by the file's leading bytes, then by each referee they overlap, and the first
 * contradiction becomes the file's verdict. The referee list and the run list are members reused
 * between calls, so one instance handles one pass at a time.
 */
#include "engine/src/FileSystems/FAT/RebuiltVolumeCheck.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/DataView.h"
#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"
#include "recognition/src/Checks/FileStartCheck.h"

#include <algorithm>

namespace FileSystems {

namespace {

constexpr const char* kLogTag = "RebuiltVolumeCheck";

constexpr const char* kDoubtNotItsKind =
    "its volume was rebuilt without boot sector and FAT, and its first bytes cannot begin the kind of file its name gives";
constexpr const char* kDoubtOutsideData =
    "its volume was rebuilt without boot sector and FAT, and its bytes lie where a volume found by its boot sector "
    "keeps its FATs, its root folder or nothing";
constexpr const char* kDoubtFreeStart =
    "its volume was rebuilt without boot sector and FAT, and the FAT of the volume its bytes lie in shows its first "
    "cluster free";
constexpr const char* kDoubtInsideOtherChain =
    "its volume was rebuilt without boot sector and FAT, and the FAT of the volume its bytes lie in gives its first "
    "cluster to another file's chain";
constexpr const char* kDoubtChainedOtherwise =
    "its volume was rebuilt without boot sector and FAT, and the FAT of the volume its bytes lie in chains its "
    "clusters otherwise";

// Null stands for agreement, so a caller can treat the result as both the test and the text.
const char* reasonOf(FATVolume::ForeignFile verdict)
{
    switch (verdict) {
    case FATVolume::ForeignFile::Agrees:
        return nullptr;
    case FATVolume::ForeignFile::OutsideDataArea:
        return kDoubtOutsideData;
    case FATVolume::ForeignFile::FreeStart:
        return kDoubtFreeStart;
    case FATVolume::ForeignFile::InsideOtherChain:
        return kDoubtInsideOtherChain;
    case FATVolume::ForeignFile::ChainedOtherwise:
        return kDoubtChainedOtherwise;
    }
    // Reached only by a value outside the cases above, which then counts as a contradiction and
    // not as agreement.
    return kDoubtChainedOtherwise;
}

} // namespace

// The referees and the rebuilt list point into the records, so the vector must not grow or shrink
// during the pass.
void RebuiltVolumeCheck::run(std::vector<VolumeRecord>& records)
{
    m_referees.clear();
    std::vector<const VolumeRecord*> rebuilt;
    for (const VolumeRecord& record : records) {
        if (!record.fat || !record.volume)
            continue;
        const bool believedFAT = record.fat->anyFATBelieved();
        // A record with only one of the two, a boot sector or a believed FAT, joins neither group:
        // it is not judged and judges no other.
        if (record.layout.fromBootSector && believedFAT)
            m_referees.push_back({&record, record.fat});
        else if (!record.layout.fromBootSector && !believedFAT)
            rebuilt.push_back(&record);
    }
    // Judging waits until all records are sorted, since a referee may stand behind the rebuilt
    // volume in the list.
    for (const VolumeRecord* record : rebuilt)
        checkVolume(*record);
    m_referees.clear();
}

void RebuiltVolumeCheck::checkVolume(const VolumeRecord& rebuilt)
{
    // The tree is walked without recursion: a crafted one may be deep.
    std::vector<VolumeObjectImpl*> pending;
    if (rebuilt.volume->root)
        pending.push_back(rebuilt.volume->root.get());
    // Detached objects do not hang below the root, so they need their own place on the stack.
    for (const auto& detached : rebuilt.volume->detached)
        pending.push_back(detached.get());
    std::uint32_t doubted = 0;
    while (!pending.empty()) {
        VolumeObjectImpl* object = pending.back();
        pending.pop_back();
        for (const auto& child : object->children)
            pending.push_back(child.get());
        // The children are already stacked here, so skipping a folder does not skip its contents.
        // A file already in doubt keeps its earlier reason.
        if (!object->isFile || object->isInDoubt())
            continue;
        if (const char* reason = judge(rebuilt, *object)) {
            object->verdict = FileInf::FindVerdict::contradicted(FileInf::FindVerdict::kUnknown, reason);
            ++doubted;
            KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << rebuilt.layout.start << ": " << object->name
                                           << " is in doubt: " << reason;
        }
    }
    if (doubted != 0)
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << rebuilt.layout.start << ", rebuilt without boot sector "
                                       << "and FAT: " << doubted << " of its files contradict the rest of the card";
}

const char* RebuiltVolumeCheck::judge(const VolumeRecord& rebuilt, const VolumeObjectImpl& file)
{
    m_runs.clear();
    const std::uint64_t base = Utils::saturatingMultiply(rebuilt.layout.start, kSectorBytes);
    std::uint64_t left = file.size;
    // Runs are cut to the file's size and joined where they touch: 5000 bytes in runs of 4096 at 0
    // and 4096 at 4096 give takes of 4096 and 904, stored as one run of 5000.
    for (const auto& [offset, length] : file.runs) {
        const std::uint64_t take = std::min(left, length);
        if (take == 0)
            break;
        const std::uint64_t at = Utils::saturatingAdd(base, offset);
        if (!m_runs.empty() && m_runs.back().first + m_runs.back().second == at)
            m_runs.back().second += take;
        else
            m_runs.emplace_back(at, take);
        left -= take;
    }
    // An empty file, or one without runs, has no bytes to contradict.
    if (m_runs.empty())
        return nullptr;
    // Only the first joined run is read, so a short first fragment gives the check fewer bytes; an
    // unreadable one skips it.
    const std::uint64_t head = std::min<std::uint64_t>(m_runs.front().second, FileStartCheck::kBytes);
    const std::uint8_t* first = m_device.getData(m_runs.front().first, static_cast<std::uint32_t>(head));
    if (first && FileStartCheck::contradicts(file.name, first, static_cast<std::size_t>(head)))
        return kDoubtNotItsKind;
    // The bytes the runs really cover, less than the file's size where they end early.
    const std::uint64_t size = file.size - left;
    for (const Referee& referee : m_referees) {
        const std::uint64_t begin = Utils::saturatingMultiply(referee.record->layout.start, kSectorBytes);
        const std::uint64_t end = Utils::saturatingMultiply(referee.record->layout.end, kSectorBytes);
        // Both ranges exclude their end: a run of 100 bytes at 900 does not touch a volume that
        // begins at 1000.
        const bool inside = std::any_of(m_runs.begin(), m_runs.end(), [&](const auto& run) {
            return run.first < end && Utils::saturatingAdd(run.first, run.second) > begin;
        });
        if (inside)
            if (const char* reason = reasonOf(referee.fat->judgeForeignFile(m_runs, size)))
                return reason;
    }
    return nullptr;
}

} // namespace FileSystems
