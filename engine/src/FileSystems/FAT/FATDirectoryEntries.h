#pragma once

// Validity rules for FAT directory entries and the per-sector summary that tells whether a
// 512-byte sector of a raw medium holds directory entries. The rules are stricter than the
// format needs, so that random data is seldom taken for a directory. Nothing here reads the
// medium: the caller hands over the bytes.

#include "engine/src/FileSystems/FAT/FATDirectoryEntry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace FileSystems {

enum FATEntryClass : std::uint8_t {
    fecInvalid = 0,
    fecEmpty = 1,
    fecLongName = 2,
    fecVolumeLabel = 3,
    fecDot = 4,
    fecDotDot = 5,
    fecSubdirectory = 6,
    fecFile = 7,
};

// The second result of classification; reset to zero on every call.
struct FATEntryInfo {
    bool longNameCharacters = false;  // the 8.3 name holds + , ; = [ ]
    bool dotWithoutCluster = false;   // a "." entry whose first cluster is 0
    std::uint32_t firstCluster = 0;   // for ".", "..", subdirectories and files
};

enum FATSectorKind : std::uint8_t {
    fskNotDirectory = 0,
    fskEmpty = 1,
    fskRootStart = 2,
    fskSubdirectoryStart = 3,
    fskDirectory = 4,
};

// Filled by analyzeFATDirectorySector; one instance is reused for every sector.
struct FATSectorSummary {
    FATSectorSummary() { entries.reserve(16); }

    std::vector<FATDirectoryEntry> entries;  // every non-empty entry, in sector order
    std::array<std::int32_t, 8> counts{};    // indexed by FATEntryClass
    std::int32_t labelIndex = -1;
    std::int32_t dotIndex = -1;
    std::int32_t dotDotIndex = -1;
    std::uint32_t highestCluster = 0;
    std::uint32_t highestClusterFileSize = 0;
    // Reading a sector known to be a directory's: the slots (bit i for entry i) that show
    // damage, whether left out, mended, a free slot holding stray bytes or a long-name part
    // holding a character no long name holds. 0 otherwise.
    std::uint16_t damagedSlots = 0;
    // Those of the damaged slots that lie inside a live long name (right before a part whose
    // name goes on before it, or right after one whose name goes on after it): that name's
    // parts, kept mended where only their attribute byte changed, else left out.
    std::uint16_t damagedNameParts = 0;
    // The entries (bit i for entries[i]) kept mended.
    std::uint16_t mendedEntries = 0;
    // Per entries[i] kept mended: the size a folder entry showed and lost in the mending, 0
    // for any other. One changed bit of the attribute byte gives a file's entry the folder
    // bit, so such an entry may be a file's (its reader can tell by the cluster it names).
    std::array<std::uint32_t, 16> clearedSizes{};
    // How many entries come before the first cleared slot (32 bytes of 0), the directory's
    // end mark (the entries after it are stale leftovers); -1 when no slot is one. A slot
    // whose first byte alone is 0 is an entry that lost its first letter.
    std::int32_t endMark = -1;
};

enum FATNameCharacterClass : std::uint8_t {
    fncOrdinary,
    fncLongNameOnly,
    fncBlank,
    fncDot,
    fncDeletedSign,
    fncForbidden,
};

// Dates of any year the field can hold (1980-2107); month 1-12; day 1 to the month's
// length, February 29 in every year.
bool checkFATDate(std::uint16_t date);
// Seconds/2 below 30, minutes below 60, hours below 24.
bool checkFATTime(std::uint16_t time);
// Creation tenths, creation and write stamps, last access date.
bool checkFATTimes(const FATDirectoryEntry& entry);

FATNameCharacterClass classifyFATNameCharacter(std::uint8_t byte);

bool checkFATShortName(const FATDirectoryEntry& entry, FATEntryInfo& info);
bool checkFATFileOrDirectoryEntry(const FATDirectoryEntry& entry, FATEntryInfo& info);
bool checkFATVolumeLabelEntry(const FATDirectoryEntry& entry, FATEntryInfo& info);
bool checkFATLongNameEntry(const FATDirectoryEntry& entry);

FATEntryClass classifyFATDirectoryEntry(const FATDirectoryEntry& entry, FATEntryInfo& out);

// Reading a sector known to belong to a directory, an entry that fails the checks may be
// one that a few damaged bytes broke. A file or folder entry that fails the checks in one place only (one name byte that breaks
// the rules, the reserved byte, the time stamps, a folder's size), as one damaged byte
// leaves it, is mended: that name byte becomes "_" (a blank after the name's end), the
// reserved byte keeps its case flags, the stamps or a folder's size become 0. True when the
// entry was mended and now passes with a name of ASCII bytes; random bytes almost never do.
bool mendDamagedFATEntry(FATDirectoryEntry& entry);

// `entries` points at the 16 entries of one 512-byte sector. Searching a raw medium, one
// invalid entry (or a second label, "." or "..") makes the sector no directory. Reading a
// sector known to belong to a directory (skipInvalid), the damage a few random bytes do
// costs only the entries they hit: a free slot holding stray bytes counts as free, an entry
// that can be mended is kept mended, a long name's part is kept mended or left out (see
// damagedNameParts), and the other invalid entries are left out, unless they are no fewer
// than the ones kept. Every slot that shows damage is marked in damagedSlots,
// with the long-name parts (kept) that hold a control character or one of " * / : < > ? \ |,
// which no system writes into a long name.
FATSectorKind analyzeFATDirectorySector(FATSectorSummary& summary, const FATDirectoryEntry* entries,
                                        bool skipInvalid = false);

// Whether a sector just summarised holds nothing but long-name parts that cannot be one
// name's: a name's parts lie one after another, numbered down by one from at most 20, under
// one checksum. A FAT16 table's sector of links to clusters 0x0F00-0x0FFF reads as sixteen
// long-name parts numbered 0x01, 0x11, 0x21, ...: it is no directory's.
bool holdsOnlyStrayLongNameParts(const FATSectorSummary& summary);
// Whether the 512 bytes hold a directory's entries (analyzeFATDirectorySector on a raw
// medium): a sector that begins a root or a subdirectory or goes on with one, and not one of
// stray long-name parts alone.
bool sectorHoldsDirectoryEntries(const std::uint8_t* sector, FATSectorSummary& summary);

// The 13 units of a long-name entry up to the first 0x0000, as UTF-16 units.
std::u16string extractLongNameUnits(const FATDirectoryEntry& entry);
// The same as UTF-8 (lone surrogates become U+FFFD). A character outside the basic plane
// may straddle two entries: join their units before decoding a whole name.
std::string extractLongNamePart(const FATDirectoryEntry& entry);

// The 8.3 name as text ("FOO.TXT"), OEM bytes decoded as code page 437; a deleted entry's
// lost first character shows as "?".
std::string shortNameText(const FATDirectoryEntry& entry);

} // namespace FileSystems
