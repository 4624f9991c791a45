#pragma once

#include "core/src/DataView.h"

#include <array>
#include <cstdint>
#include <vector>

namespace FileSystems {

// The copies of a FAT whose census fails, or that the table search finds one of, because a
// sector went bad in each: random bytes or zeros in a sector of one copy make the census
// refuse the whole copy, though every other sector of it holds the table, and the same
// sector of another copy holds what it lost. The copies are taken where they begin: a sector
// that begins a table (beginsFATTable) and whose next sectors hold what the first copy's
// hold; or, where a copy's first sector went bad, by its next sectors alone, behind the
// first copy or before it. They are then weighed sector by sector: a sector the copies hold
// alike is the table's; where they differ, the one copy's that shows no garbage
// (fatWordsShowGarbage) against the other's that does, or holds entries against the other's
// zeros. A sector all copies lost is not known. The copies hold a table when the census of
// the weighed entries, those not known left out, believes it: a sector of garbage costs the
// entries in it, not the copy.
class WeighedFATCopies {
public:
    // bits: 12, 16 or 32. The view outlives this.
    WeighedFATCopies(Utils::DataView& view, unsigned bits);

    // Finds the copies of the table that begins at `start` (it passed the table search's
    // start test) and weighs them: true when two or more copies were found and the census of
    // their weighed entries believes them.
    bool find(std::uint64_t start);

    std::uint64_t firstSector() const { return m_first; }
    std::uint64_t copyLength() const { return m_length; }
    std::uint32_t copies() const { return m_copies; }
    // FAT12 and FAT16: the entries of a copy as weighed (the sectors not known as the copy
    // holds them), so that the copies agree wherever the weighing knows the table.
    std::vector<std::uint16_t> entriesOf(std::uint32_t copy);

private:
    // Sector not weighed yet.
    static constexpr std::uint32_t kUndecided = 0xFFFFFFFF;
    // Copies whose sectors the weighing compares, at most (a bit each).
    static constexpr std::uint32_t kMostWeighedCopies = 8;

    using Sector = std::array<std::uint8_t, 512>;

    bool readSector(std::uint64_t sector, Sector& bytes) const;
    // Whether a copy of count sectors at `at` agrees with the one at `from` over their first
    // sectors past the first: each pair of sectors alike, or told apart by damage (one of them
    // zeros or garbage), never two that hold a table's entries and differ. Sets m_telling
    // where a pair alike holds more than one word repeated.
    bool agrees(std::uint64_t from, std::uint64_t at, std::uint64_t count);
    // How many copies of m_length sectors lie from m_first, two known: further ones that
    // begin a table, or whose first sector alone went bad, and agree with the first.
    std::uint32_t countCopies();
    // Weighs the copies of `length` sectors from `first`, the search having begun at copy
    // startCopy: true when the census believes the weighed table and a sector of it tells
    // that the copies are one table's.
    bool weigh(std::uint64_t first, std::uint64_t length, std::uint32_t copies, std::uint32_t startCopy);
    // The copies (a bit each) whose sector j is sound: all of those read where they hold it
    // alike; where they differ, those that hold no garbage (showsGarbage) and, against
    // another's entries, no zeros.
    std::uint32_t soundCopies(std::uint64_t j);
    bool showsGarbage(const Sector& bytes, std::uint64_t j) const;
    // Whether the sector holds a table's entries: eight words in use or more, no garbage.
    bool holdsEntries(const Sector& bytes, std::uint64_t j) const;
    // Entry i as the copy holds it; false when a sector of it cannot be read.
    bool rawWord(std::uint32_t copy, std::uint64_t i, std::uint32_t& value);
    // The weighed word of entry i: the one word that the copies sound in its sectors give it,
    // those holding a word no FAT writes there left out; false when they give none or differ.
    bool word(std::uint64_t i, std::uint32_t& value);
    std::uint64_t entriesPerCopy() const { return entriesPerCopyOf(m_length); }
    // The entries a copy of that many sectors holds.
    std::uint64_t entriesPerCopyOf(std::uint64_t length) const;

    Utils::DataView& m_view;
    unsigned m_bits;
    std::uint64_t m_first = 0;
    std::uint64_t m_length = 0;
    std::uint32_t m_copies = 0;
    std::vector<std::uint32_t> m_sound;
    std::uint64_t m_unknownSectors = 0;
    std::uint64_t m_usedSectors = 0;
    // Evidence that the copies found are copies of one table: two of their sectors alike that
    // tell something (not one word repeated), or a sector of entries the weighing took from
    // another copy than the one the search began at (m_startCopy).
    bool m_telling = false;
    bool m_borrowed = false;
    std::uint32_t m_startCopy = 0;
    // The last sector read, per copy.
    std::vector<std::uint64_t> m_cachedAt;
    std::vector<Sector> m_cached;
};

} // namespace FileSystems
