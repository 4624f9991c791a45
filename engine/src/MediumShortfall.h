#pragma once

#include <cstdint>

namespace FileSystems {
struct FileSystemInfo;
}

namespace Utils {
class DataView;
}

namespace KV {

// How much of the volumes and partitions a medium holds lies past its end: an image whose
// copy stopped before the card's end, or a card that answers with fewer blocks than its
// partitions take. Read from the medium's first sectors: the FAT boot sector at sector 0, or
// the partition table there (its primary partitions and the logical ones its extended boot
// records chain) and the FAT boot sectors where its partitions begin.
//
// A boot sector's size is believed only where the FAT it describes has an entry for every
// cluster that size holds: a size a damaged field doubled is no proof that the medium is
// short. A protective MBR stands for a GPT table, which is not read here.
class MediumShortfall {
public:
    // The bytes past mediumBytes (the view's own bytes) that those volumes and partitions
    // take; 0 when the medium holds them whole.
    static std::uint64_t measure(Utils::DataView& view, std::uint64_t mediumBytes);
    // The bytes past mediumBytes of the volume the layout describes, when its FAT maps every
    // cluster of it; else 0.
    static std::uint64_t volumePastEnd(const FileSystems::FileSystemInfo& layout, std::uint64_t mediumBytes);
    // The bytes past mediumBytes of the volume the layout describes, whatever its FAT's size:
    // for a volume whose chains the FAT proves lie past the medium's end.
    static std::uint64_t layoutPastEnd(const FileSystems::FileSystemInfo& layout, std::uint64_t mediumBytes);

private:
    // The end (in bytes) of the farthest partition the table at sector 0 names; 0 when sector
    // 0 holds no partition table.
    static std::uint64_t partitionsEnd(Utils::DataView& view);
};

} // namespace KV
