#pragma once

#include "engine/src/FileSystems/FAT/FATDirectoryEntry.h"
#include "engine/src/FileSystems/FAT/LongNameAssembler.h"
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
// so they lie further on, read as lost folders (clusters of entries without a "."). Only a
// folder read before a lost folder whose last sector was full (its entries went on) can own
// it, and only when the two fit at the edge. A live long name cut there must go on in the
// lost folder's first entries with its checksum and its sequence counting down, to a short
// entry of that checksum; a deleted name cut there goes on in a deleted part of its checksum
// (its sequence is lost), or in its short entry or entries written over it since, which
// could be anything; a folder that ends on a whole entry is followed by anything but the
// middle of a live name. A lost folder is joined only to the one folder the card shows it
// continues: the one whose cut name it completes, else the only one it may follow, leaving
// out the folders whose cut name another lost folder completes. Where two fit alike,
// nothing on the card says which owns it: it is joined to neither and stays a lost folder of
// its own (its files keep their own names and bytes, never another folder's). A lost folder
// that continues nothing may itself be continued by a later one.
class FolderContinuations {
public:
    // Gives a file the long name its entries spell, when they fit its short entry.
    using Namer = std::function<void(VolumeObjectImpl&, const FATDirectoryEntry&, const LongNameAssembler&)>;

    void clear();

    // Notes a directory read without a chain: its object, the first and last cluster read,
    // whether its last sector read was full, whether it is a lost folder, and its entries.
    void note(VolumeObjectImpl& directory, std::uint64_t first, std::uint64_t last, bool full, bool lost,
              const std::vector<FATDirectoryEntry>& entries);

    struct Outcome {
        // The lost folders joined, now empty, for the caller to drop.
        std::unordered_set<const VolumeObjectImpl*> joined;
        // The lost folders that more than one folder could own, kept apart.
        std::vector<const VolumeObjectImpl*> keptApart;
    };

    // Joins every lost folder that continues exactly one folder to it (the children move;
    // the first child takes the long name that began in the folder). Directories not in
    // alive are passed over.
    Outcome join(const std::unordered_set<const VolumeObjectImpl*>& alive, const Namer& namer);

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
        // A later lost folder, and no other folder's, completes the name cut at its end.
        bool namedOnward;
    };

    // How a read may go on from a folder that ends (at cluster last) with the tail: not at
    // all; possibly (the folder ended on a whole entry or inside a deleted name, and the read
    // does not begin inside a live name); or the read completes the name cut at the edge.
    enum class Fit : std::uint8_t { None, Possible, Named };
    static Fit fit(const std::vector<FATDirectoryEntry>& tail, std::uint64_t last, const Read& read);
    // For each read (sorted), whether a lost folder completes the name cut at its end and no
    // other folder's.
    std::vector<bool> namedOnward(const std::unordered_set<const VolumeObjectImpl*>& alive) const;
    static void nameAcross(const Open& open, const Read& read, const Namer& namer);

    std::vector<Read> m_reads;
};

} // namespace FileSystems
