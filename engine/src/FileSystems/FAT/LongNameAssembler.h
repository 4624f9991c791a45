#pragma once

#include "engine/src/FileSystems/FAT/FATDirectoryEntry.h"

#include <cstdint>
#include <string>

namespace FileSystems {

// Joins the long-name entries that precede a short entry into one UTF-8 name. Live entries
// must count down from the one flagged 0x40 with one checksum; deleted entries have lost
// their sequence number and are joined while the checksum stays the same. The owner reads
// `name` when the short entry arrives; an empty name means none is in progress. The parts
// are joined as UTF-16 units and decoded as a whole, so a character whose surrogate pair
// straddles two entries comes out intact.
class LongNameAssembler {
public:
    // A name never has more than 20 entries (255 UTF-16 units).
    static constexpr std::uint32_t kMaximumEntries = 20;

    std::string name;
    std::uint32_t checksum = 0;
    std::uint32_t sequence = 0;
    std::uint64_t position = 0;

    void reset();
    void addEntry(const FATDirectoryEntry& entry, std::uint64_t entryPosition);

private:
    void start(const FATDirectoryEntry& entry, std::uint64_t entryPosition);
    void prepend(const FATDirectoryEntry& entry);

    std::uint32_t m_entryCount = 0;
    std::u16string m_units;
};

} // namespace FileSystems
