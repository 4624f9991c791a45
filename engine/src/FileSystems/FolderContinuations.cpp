/*
 * Decides which directory reads made without a FAT chain belong to one folder and merges their
 * children. Reads pile up in m_reads through note(), which keeps only the entries at each end,
 * where a long name can be split. join() then sorts them by cluster, walks them once against a
 * list of folders still open to continuation, and empties m_reads, so every note() must come
 * before it.
 */
#include "engine/src/FileSystems/FolderContinuations.h"

#include <algorithm>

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
    // Stops one past kMostParts, so an overlong run is told from a full-length one; it leaves the
    // tail empty, and continues() then sees no pending name.
    while (trailing < entries.size() && trailing <= kMostParts && isLongName(entries[entries.size() - 1 - trailing]))
        ++trailing;
    if (trailing <= kMostParts)
        read.tail.assign(entries.end() - static_cast<std::ptrdiff_t>(trailing), entries.end());
    for (const FATDirectoryEntry& entry : entries) {
        // Room for the most parts a name can have plus the short entry that ends it.
        if (read.head.size() > kMostParts)
            break;
        read.head.push_back(entry);
        if (!isLongName(entry))
            break;
    }
    m_reads.push_back(std::move(read));
}

bool FolderContinuations::continues(const Open& open, const Read& read)
{
    if (open.last >= read.first || read.head.empty())
        return false;
    const FATDirectoryEntry& next = read.head.front();
    // With no name pending, a deleted or first long-name part, or a short entry, may follow.
    if (open.tail.empty())
        return !isLiveContinuation(next);
    if (!isLongName(next))
        return false;
    const FATDirectoryEntry& before = open.tail.back();
    if (next.longNameChecksum() != before.longNameChecksum())
        return false;
    // Deletion overwrites the sequence byte, so two deleted parts are matched by checksum alone.
    if (next.isDeleted() || before.isDeleted())
        return next.isDeleted() == before.isDeleted();
    // Parts are stored in descending order: after 0x43 (part 3, flagged as first stored) must come
    // 0x02, since 2 + 1 == 3.
    return (next.longNameSequence() & 0x40u) == 0 &&
           (next.longNameSequence() & 0x3Fu) + 1 == (before.longNameSequence() & 0x3Fu);
}

void FolderContinuations::nameAcross(const Open& open, const Read& read, const Namer& namer)
{
    if (open.tail.empty() || read.head.empty() || read.directory->children.empty())
        return;
    // The head ends at its first short entry, if it has one, and that entry belongs to the first
    // child.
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

std::unordered_set<const VolumeObjectImpl*>
FolderContinuations::join(const std::unordered_set<const VolumeObjectImpl*>& alive, const Namer& namer)
{
    std::sort(m_reads.begin(), m_reads.end(), [](const Read& a, const Read& b) { return a.first < b.first; });
    std::unordered_set<const VolumeObjectImpl*> joined;
    std::vector<Open> open;
    for (const Read& read : m_reads) {
        // The pointer is only looked up here, so a directory already destroyed is never
        // dereferenced.
        if (alive.count(read.directory) == 0)
            continue;
        VolumeObjectImpl* into = read.directory;
        if (read.lost) {
            // The nearest folder before it that it continues.
            auto best = open.end();
            for (auto it = open.begin(); it != open.end(); ++it)
                if (continues(*it, read) && (best == open.end() || it->last > best->last))
                    best = it;
            if (best != open.end()) {
                into = best->directory;
                // Must precede adoptChildren(), while the first child is still at the front of the
                // lost folder.
                nameAcross(*best, read, namer);
                into->adoptChildren(*read.directory);
                joined.insert(read.directory);
                open.erase(best);
            }
        }
        // A joined read reopens the original folder at its own end: with 5 continued by 9, a later
        // 14 also goes into 5.
        if (read.full)
            open.push_back({into, read.last, read.tail});
    }
    m_reads.clear();
    return joined;
}

} // namespace FileSystems
