#include "engine/src/FileSystems/FAT/LongNameAssembler.h"

#include "core/src/TextUtils.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"

namespace FileSystems {

void LongNameAssembler::reset()
{
    name.clear();
    checksum = 0;
    sequence = 0;
    position = 0;
    m_entryCount = 0;
    m_units.clear();
}

void LongNameAssembler::prepend(const FATDirectoryEntry& entry)
{
    m_units.insert(0, extractLongNameUnits(entry));
    name = Utils::wideToUtf8(m_units);
    ++m_entryCount;
}

void LongNameAssembler::addEntry(const FATDirectoryEntry& entry, std::uint64_t entryPosition)
{
    const std::uint32_t seq = entry.longNameSequence() & 0x3Fu;
    const std::uint32_t sum = entry.longNameChecksum();
    if (entry.isDeleted()) {
        // The sequence number is gone: parts join while the checksum holds, up to the cap.
        if (sum != checksum || m_entryCount >= kMaximumEntries)
            reset();
        checksum = sum;
        prepend(entry);
        return;
    }
    if (name.empty()) {
        start(entry, entryPosition);
        return;
    }
    if ((entry.longNameSequence() & 0x40u) != 0) {
        reset();
        start(entry, entryPosition);
        return;
    }
    if (seq + 1 != sequence || sum != checksum) {
        reset();
        return;
    }
    sequence = seq;
    prepend(entry);
}

void LongNameAssembler::start(const FATDirectoryEntry& entry, std::uint64_t entryPosition)
{
    const std::uint32_t seq = entry.longNameSequence() & 0x3Fu;
    // Only the last entry of a name (stored first) starts one; a sequence above the cap
    // cannot belong to a real name.
    if ((entry.longNameSequence() & 0x40u) == 0 || seq > kMaximumEntries)
        return;
    position = entryPosition;
    sequence = seq;
    checksum = entry.longNameChecksum();
    m_units.clear();
    m_entryCount = 0;
    prepend(entry);
}

} // namespace FileSystems
