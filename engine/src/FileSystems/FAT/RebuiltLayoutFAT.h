#pragma once

#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Utils {
class DataView;
}

namespace FileSystems {

// A layout rebuilt from its directories alone reads every file as one guessed run. Yet a FAT
// copy may lie whole in front of its data area while the boot sector is lost or wrong (its
// root entry count, its total sectors) and the other copies are damaged, so that no rule of
// the search tied the table to the directories. A table of the layout's kind that lies
// before its data start, closest to it, and shows in use the cluster of every directory the
// layout holds proves its chains whatever the boot sector says: it becomes the layout's FAT.
class RebuiltLayoutFAT {
public:
    // The layout search's components, by first sector.
    using Components = std::multimap<std::uint64_t, std::unique_ptr<Component>>;

    // Attaches such a table to a record without FAT copies (kinds FAT12, FAT16, FAT32):
    // moves its start to the table's first sector where the table lies before it. True when
    // one was attached.
    static bool attach(FileSystemInfo& record, const Components& components, Utils::DataView& view);

private:
    // Whether a sector (the index-th of a FAT16 copy) looks like the used part of a table.
    static bool looksUsed(const std::uint8_t* sector, std::uint64_t index);
    // The first copy of a FAT16 table that begins in the sectors before the record's start,
    // read as far as its used part goes, where its chains are believable; null otherwise.
    static std::unique_ptr<Component> probeFAT16(const FileSystemInfo& record, Utils::DataView& view);
    // The same for FAT32: the table start closest before the data area, read as far as its
    // used part goes, as one copy.
    static std::unique_ptr<Component> probeFAT32(const FileSystemInfo& record, Utils::DataView& view);
    // Whether entry `cluster` of the table's first copy is in use (not free, not reserved or
    // bad); false where it cannot be read.
    static bool inUse(const Component& table, std::uint32_t cluster, Utils::DataView& view);
    // Whether the table shows in use the first cluster of every directory found in the
    // record's data area (at least one).
    static bool holdsDirectories(const FileSystemInfo& record, const Component& table, const Components& components,
                                 Utils::DataView& view);
};

} // namespace FileSystems
