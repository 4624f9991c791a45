#include "engine/src/FileSystems/FAT/FolderContinuations.h"

#include <algorithm>
#include <array>

namespace FileSystems {

namespace {

bool isLongName(const FATDirectoryEntry& entry)
{
    return entry.attributes() == FATDirectoryEntry::kAttributeLongName;
}

// A live long-name entry that is not the first of its name: the name began before it.
bool isLiveContinuation(const FATDirectoryEntry& entry)
{
    return isLongName(entry) && !entry.isDeleted() && (entry.longNameSequence() & 0x40u) == 0;
}

// A long-name part that holds 13 characters, without the end mark or padding that the last
// part of a name mostly has.
bool isWholePart(const FATDirectoryEntry& entry)
{
    for (int i = 0; i < 13; ++i) {
        const char16_t unit = entry.longNameUnit(i);
        if (unit == 0 || unit == 0xFFFF)
            return false;
    }
    return true;
}

} // namespace

void FolderContinuations::clear()
{
    m_reads.clear();
}

void FolderContinuations::note(VolumeObjectImpl& directory, std::uint64_t first, std::uint64_t last, bool full,
                               bool lost, const std::vector<FATDirectoryEntry>& entries)
{
    Read read{&directory, first, last, full, lost, {}, {}};
    // A name never spans more entries than this: anything longer is no name's part.
    constexpr std::size_t kMostParts = LongNameAssembler::kMaximumEntries;
    std::size_t trailing = 0;
    while (trailing < entries.size() && trailing <= kMostParts && isLongName(entries[entries.size() - 1 - trailing]))
        ++trailing;
    if (trailing <= kMostParts)
        read.tail.assign(entries.end() - static_cast<std::ptrdiff_t>(trailing), entries.end());
    for (const FATDirectoryEntry& entry : entries) {
        if (read.head.size() > kMostParts)
            break;
        read.head.push_back(entry);
        if (!isLongName(entry))
            break;
    }
    m_reads.push_back(std::move(read));
}

FolderContinuations::Fit FolderContinuations::fit(const std::vector<FATDirectoryEntry>& tail, std::uint64_t last,
                                                  const Read& read)
{
    if (last >= read.first || read.head.empty())
        return Fit::None;
    const FATDirectoryEntry& next = read.head.front();
    // Ended on a whole entry: anything may come next but the middle of a live name.
    if (tail.empty())
        return isLiveContinuation(next) ? Fit::None : Fit::Possible;
    const FATDirectoryEntry& before = tail.back();
    if (before.isDeleted()) {
        // Inside a deleted name, whose parts have lost their sequence: the rest of it is a
        // deleted part of its checksum that holds 13 characters, as every part but a name's
        // last does. Its short entry, or entries written over it since, may come next too.
        if (isLiveContinuation(next))
            return Fit::None;
        const bool rest = isLongName(next) && next.isDeleted() &&
                          next.longNameChecksum() == before.longNameChecksum() && isWholePart(next);
        return rest ? Fit::Named : Fit::Possible;
    }
    // A live name cut at the edge: its parts count down, with its checksum, to the short
    // entry they were made for.
    const std::uint8_t checksum = before.longNameChecksum();
    std::uint32_t sequence = before.longNameSequence() & 0x3Fu;
    for (const FATDirectoryEntry& entry : read.head) {
        if (entry.isDeleted())
            return Fit::None;
        if (sequence == 1)
            return !isLongName(entry) && entry.shortNameChecksum() == checksum ? Fit::Named : Fit::None;
        if (!isLiveContinuation(entry) || entry.longNameChecksum() != checksum ||
            (entry.longNameSequence() & 0x3Fu) + 1 != sequence)
            return Fit::None;
        --sequence;
    }
    return Fit::None;
}

std::vector<bool> FolderContinuations::namedOnward(const std::unordered_set<const VolumeObjectImpl*>& alive) const
{
    // The folders that end inside a name, by its checksum.
    std::array<std::vector<std::size_t>, 256> cut;
    for (std::size_t i = 0; i < m_reads.size(); ++i) {
        const Read& read = m_reads[i];
        if (read.full && !read.tail.empty() && alive.count(read.directory) != 0)
            cut[read.tail.back().longNameChecksum()].push_back(i);
    }
    std::vector<bool> onward(m_reads.size(), false);
    for (const Read& read : m_reads) {
        if (!read.lost || read.head.empty() || alive.count(read.directory) == 0)
            continue;
        const FATDirectoryEntry& next = read.head.front();
        const std::uint8_t checksum = isLongName(next) ? next.longNameChecksum() : next.shortNameChecksum();
        std::size_t owner = 0;
        std::size_t owners = 0;
        for (std::size_t i : cut[checksum])
            if (fit(m_reads[i].tail, m_reads[i].last, read) == Fit::Named) {
                owner = i;
                ++owners;
            }
        if (owners == 1)
            onward[owner] = true;
    }
    return onward;
}

void FolderContinuations::nameAcross(const Open& open, const Read& read, const Namer& namer)
{
    if (open.tail.empty() || read.head.empty() || read.directory->children.empty())
        return;
    const FATDirectoryEntry& entry = read.head.back();
    if (isLongName(entry) || (entry.attributes() & FATDirectoryEntry::kAttributeVolumeLabel) != 0)
        return;
    LongNameAssembler names;
    names.reset();
    for (const FATDirectoryEntry& part : open.tail)
        names.addEntry(part, 0);
    for (std::size_t i = 0; i + 1 < read.head.size(); ++i)
        names.addEntry(read.head[i], 0);
    namer(*read.directory->children.front(), entry, names);
}

FolderContinuations::Outcome FolderContinuations::join(const std::unordered_set<const VolumeObjectImpl*>& alive,
                                                       const Namer& namer)
{
    std::sort(m_reads.begin(), m_reads.end(), [](const Read& a, const Read& b) { return a.first < b.first; });
    const std::vector<bool> onward = namedOnward(alive);
    Outcome outcome;
    std::vector<Open> open;
    for (std::size_t i = 0; i < m_reads.size(); ++i) {
        const Read& read = m_reads[i];
        if (alive.count(read.directory) == 0)
            continue;
        VolumeObjectImpl* into = read.directory;
        if (read.lost) {
            // The one folder whose cut name it completes, else the one folder it may follow
            // (leaving out those whose name another lost folder completes). Where two fit
            // alike, it stays apart.
            auto named = open.end();
            auto possible = open.end();
            std::size_t nameds = 0;
            std::size_t possibles = 0;
            for (auto it = open.begin(); it != open.end(); ++it) {
                const Fit found = fit(it->tail, it->last, read);
                if (found == Fit::Named) {
                    named = it;
                    ++nameds;
                } else if (found == Fit::Possible && !it->namedOnward) {
                    possible = it;
                    ++possibles;
                }
            }
            const auto owner = nameds == 1 ? named : nameds == 0 && possibles == 1 ? possible : open.end();
            if (owner != open.end()) {
                into = owner->directory;
                nameAcross(*owner, read, namer);
                into->adoptChildren(*read.directory);
                outcome.joined.insert(read.directory);
                open.erase(owner);
            } else if (nameds > 1 || possibles > 1) {
                outcome.keptApart.push_back(read.directory);
            }
        }
        if (read.full)
            open.push_back({into, read.last, read.tail, onward[i]});
    }
    m_reads.clear();
    return outcome;
}

} // namespace FileSystems
