#pragma once

#include "engine/src/FileSystems/FATDirectoryEntry.h"
#include "engine/src/FileSystems/LongNameAssembler.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace FileSystems {

// Finds, among the directories read without a FAT chain, the lost folders that continue a
// folder, and joins them to it.
//
// Without a FAT a folder is read from its first cluster as far as its entries go. Its later
// clusters were taken as the folder grew, after the clusters of the files that filled it,
// so they lie further on, read as lost folders (clusters of entries without a "."). A lost
// folder continues a folder read before it whose last sector was full of entries: when that
// folder ends in part of a long name, only a lost folder whose first entries are the rest of
// that name (same checksum, the sequence counting on) continues it; otherwise only one that
// does not begin inside a long name. Of several such folders the nearest before it is taken.
// A lost folder that continues nothing may itself be continued by a later one.
class FolderContinuations {
public:
    // Gives a file the long name its entries spell, when they fit its short entry.
    using Namer = std::function<void(VolumeObjectImpl&, const FATDirectoryEntry&, const LongNameAssembler&)>;

    void clear();

    // Notes a directory read without a chain: its object, the first and last cluster read,
    // whether its last sector read was full, whether it is a lost folder, and its entries.
    void note(VolumeObjectImpl& directory, std::uint64_t first, std::uint64_t last, bool full, bool lost,
              const std::vector<FATDirectoryEntry>& entries);

    // Joins every lost folder that continues a folder to it (the children move; the first
    // child takes the long name that began in the folder). Directories not in alive are
    // passed over. Returns the lost folders joined, now empty, for the caller to drop.
    std::unordered_set<const VolumeObjectImpl*> join(const std::unordered_set<const VolumeObjectImpl*>& alive,
                                                     const Namer& namer);

private:
    struct Read {
        VolumeObjectImpl* directory;
        std::uint64_t first;
        std::uint64_t last;
        bool full;
        bool lost;
        // The long-name entries after the last short entry, and the entries up to the first
        // short entry.
        std::vector<FATDirectoryEntry> tail;
        std::vector<FATDirectoryEntry> head;
    };
    struct Open {
        VolumeObjectImpl* directory;
        std::uint64_t last;
        std::vector<FATDirectoryEntry> tail;
    };

    static bool continues(const Open& open, const Read& read);
    static void nameAcross(const Open& open, const Read& read, const Namer& namer);

    std::vector<Read> m_reads;
};

} // namespace FileSystems
