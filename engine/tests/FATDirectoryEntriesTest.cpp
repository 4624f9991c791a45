/*
 * Checks the rules for single FAT directory entries, for joining long names from several entries,
 * and for judging a whole sector of 16 entries. The helpers build entries that pass, and the tests
 * then change single bytes to show which rule refuses them. Sector tests run in two modes: read
 * raw, one invalid entry refuses the sector; with skipInvalid set, for a sector known to be a
 * directory's, damaged entries are mended or left out and the rest kept. The random tests use
 * fixed seeds, so each run sees the same bytes.
 */
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/LongNameAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace FileSystems;

namespace {

// Packs the year since 1980 into the top 7 bits, the month into 4 and the day into 5: 17 May 2024
// is 44 << 9 | 5 << 5 | 17 = 0x58B1. Nothing is range checked, so that tests can pack impossible
// dates such as month 13.
std::uint16_t fatDate(int year, int month, int day)
{
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored in steps of two, so an odd second is rounded down. 12:30:10 becomes 12 << 11
// | 30 << 5 | 5 = 0x63C5.
std::uint16_t fatTime(int hours, int minutes, int seconds)
{
    return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// Stores the value low byte first, as FAT does, whatever the byte order of the machine.
void putEntry16(FATDirectoryEntry& entry, int offset, std::uint16_t value)
{
    entry.bytes[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
    entry.bytes[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A short entry with an 11-byte 8.3 name ("FOO     TXT"), the attributes, a valid write
// stamp, a cluster and a size.
FATDirectoryEntry shortEntry(const char* name11, std::uint8_t attributes, std::uint32_t cluster = 0, std::uint32_t size = 0)
{
    // The creation and access stamps are not set below; the tests count on them being zero in a
    // new entry.
    FATDirectoryEntry entry;
    // Catches a mistyped name in a test table. It is an EXPECT because the fatal ASSERT form
    // cannot be used in a function that returns a value.
    EXPECT_EQ(std::strlen(name11), 11u) << name11;
    std::memcpy(entry.bytes.data(), name11, 11);
    entry.bytes[11] = attributes;
    putEntry16(entry, 22, fatTime(12, 30, 10));
    putEntry16(entry, 24, fatDate(2024, 5, 17));
    putEntry16(entry, 20, static_cast<std::uint16_t>(cluster >> 16));
    putEntry16(entry, 26, static_cast<std::uint16_t>(cluster));
    for (int i = 0; i < 4; ++i)
        entry.bytes[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return entry;
}

// A long-name entry holding up to 13 units of `part`, terminated and filled as written.
FATDirectoryEntry longEntry(std::uint8_t sequence, std::uint8_t checksum, const std::u16string& part)
{
    FATDirectoryEntry entry;
    entry.bytes[0] = sequence;
    // Attribute value 0x0F is what marks an entry as part of a long name. The checksum in byte 13
    // ties the parts of one name together.
    entry.bytes[11] = 0x0F;
    entry.bytes[13] = checksum;
    for (std::size_t i = 0; i < 13; ++i) {
        // "ab" becomes a, b, one zero unit and ten 0xFFFF fillers. A part of 13 units fills the
        // entry and gets no terminator.
        char16_t unit = i < part.size() ? part[i] : (i == part.size() ? u'\0' : u'\xFFFF');
        putEntry16(entry, FATDirectoryEntry::kLongNameUnitOffsets[i], static_cast<std::uint16_t>(unit));
    }
    return entry;
}

// For tests that need only the class; those that look at the cluster or the flags call
// classifyFATDirectoryEntry with their own info.
FATEntryClass classify(const FATDirectoryEntry& entry)
{
    FATEntryInfo info;
    return classifyFATDirectoryEntry(entry, info);
}

TEST(FATDirectoryEntries, DateAndTimeRules)
{
    struct Case {
        std::uint16_t date;
        bool valid;
        const char* what;
    };
    // February is allowed 29 days in 2023 as well as in 2024, so the check does not look at leap
    // years there; day 30 fails. The year field's 7 bits end at 1980 + 127 = 2107, which passes.
    const std::vector<Case> cases = {
        {fatDate(2024, 2, 29), true, "29 February"},
        {fatDate(2023, 2, 29), true, "29 February, not a leap year"},
        {fatDate(2024, 2, 30), false, "30 February"},
        {fatDate(2024, 2, 31), false, "31 February"},
        {fatDate(2024, 4, 31), false, "31 April"},
        {fatDate(2024, 4, 30), true, "30 April"},
        {fatDate(2024, 12, 31), true, "31 December"},
        {fatDate(2024, 13, 1), false, "month 13"},
        {fatDate(2024, 0, 1), false, "month 0"},
        {fatDate(2024, 1, 0), false, "day 0"},
        {fatDate(1980, 1, 1), true, "1980"},
        {fatDate(2031, 1, 1), true, "2031"},
        {fatDate(2107, 12, 31), true, "2107"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkFATDate(c.date), c.valid) << c.what;
    // The latest time that fits: 58 seconds are stored as 29, and the next value, 30, would
    // already mean 60 seconds.
    EXPECT_TRUE(checkFATTime(fatTime(23, 59, 58)));
    EXPECT_FALSE(checkFATTime(static_cast<std::uint16_t>(30)));             // 60 seconds
    EXPECT_FALSE(checkFATTime(static_cast<std::uint16_t>(60 << 5)));        // 60 minutes
    EXPECT_FALSE(checkFATTime(static_cast<std::uint16_t>(24 << 11)));       // 24 hours
}

TEST(FATDirectoryEntries, StampsDecideTheEntry)
{
    // One entry is changed step by step. Each field that made it invalid is set back to a good
    // value before the next is broken, so every fecInvalid has a single cause.
    FATDirectoryEntry entry = shortEntry("FOO     TXT", 0x20, 5, 10);
    EXPECT_EQ(classify(entry), fecFile);
    entry.bytes[13] = 200;  // tenths, even with all creation stamps zero
    EXPECT_EQ(classify(entry), fecInvalid);
    entry.bytes[13] = 199;
    EXPECT_EQ(classify(entry), fecFile);
    putEntry16(entry, 16, fatDate(2024, 2, 30));  // creation date
    EXPECT_EQ(classify(entry), fecInvalid);
    putEntry16(entry, 16, fatDate(2107, 2, 28));
    EXPECT_EQ(classify(entry), fecFile);
    putEntry16(entry, 14, static_cast<std::uint16_t>(24 << 11));  // creation time
    EXPECT_EQ(classify(entry), fecInvalid);
    // Clears the 24-hour creation time; otherwise the next check would fail for that and prove
    // nothing about the access date.
    putEntry16(entry, 14, 0);
    putEntry16(entry, 18, fatDate(2024, 13, 1));  // access date
    EXPECT_EQ(classify(entry), fecInvalid);
    putEntry16(entry, 18, 0);
    putEntry16(entry, 24, 0);  // write date zero with a time set: the stamp is checked
    EXPECT_EQ(classify(entry), fecInvalid);
    // With date and time both zero the write stamp counts as not set and is accepted. This is why
    // entries written without any stamps still pass as files.
    putEntry16(entry, 22, 0);
    EXPECT_EQ(classify(entry), fecFile);
}

TEST(FATDirectoryEntries, ShortNameCharacterRules)
{
    struct Case {
        const char* name11;
        std::uint8_t attributes;
        FATEntryClass expected;
        // Set for characters such as + and ; that FAT allows in long names only. They do not make
        // a short name invalid, they are just reported.
        bool longNameCharacters;
    };
    // In file names a blank ends the base or the extension, so nothing may follow it, while a
    // volume label may hold blanks inside ("MY DISK"). 0x05 passes only as the first byte, where
    // FAT uses it in place of a real 0xE5, since 0xE5 there means deleted. When adding rows, note
    // that a hex escape swallows all hex digits after it, so the next character must not be 0-9 or
    // A-F.
    const std::vector<Case> cases = {
        {"FOO     TXT", 0x20, fecFile, false},
        {"README     ", 0x20, fecFile, false},
        {"A+B     TXT", 0x20, fecFile, true},
        {"AB      T;X", 0x20, fecFile, true},
        {"A_!#$%&'TXT", 0x20, fecFile, false},
        {"@^`{}~-()  ", 0x20, fecFile, false},
        {"AB CD   TXT", 0x20, fecInvalid, false},   // character after an embedded blank
        {"AB  +   TXT", 0x20, fecInvalid, false},
        {"foo     TXT", 0x20, fecInvalid, false},   // lower case
        {"FOO     T T", 0x20, fecInvalid, false},   // extension character after a blank
        {"FOO     T.T", 0x20, fecInvalid, false},
        {" FOO    TXT", 0x20, fecInvalid, false},
        {"FO*     TXT", 0x20, fecInvalid, false},
        {"FO?     TXT", 0x20, fecInvalid, false},
        {"FO\"     TXT", 0x20, fecInvalid, false},
        {"F.O     TXT", 0x20, fecInvalid, false},
        {"\x90T\x82     TXT", 0x20, fecFile, false},  // code page 437: ÉTé
        {"A\xE5      TXT", 0x20, fecFile, false},    // 0xE5 after the first byte is σ
        {"\xE5OO     TXT", 0x20, fecFile, false},   // deleted
        {"\x05OO     TXT", 0x20, fecFile, false},
        {"A\x05      TXT", 0x20, fecInvalid, false},
        {"MY DISK    ", 0x08, fecVolumeLabel, false},
        {"\xE5Y DISK    ", 0x08, fecInvalid, false},
        {"SUB        ", 0x10, fecSubdirectory, false},
        {".          ", 0x10, fecDot, false},
        {"..         ", 0x10, fecDotDot, false},
        {".          ", 0x20, fecInvalid, false},   // dot on a file
        {".X         ", 0x10, fecInvalid, false},
        {"..X        ", 0x10, fecInvalid, false},
        {".       X  ", 0x10, fecInvalid, false},
        {".   X      ", 0x10, fecInvalid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name11, 11));
        FATEntryInfo info;
        EXPECT_EQ(classifyFATDirectoryEntry(shortEntry(c.name11, c.attributes), info), c.expected);
        // The flags in info are compared only for accepted entries; nothing is expected of them
        // after fecInvalid.
        if (c.expected != fecInvalid) {
            EXPECT_EQ(info.longNameCharacters, c.longNameCharacters);
        }
    }
    // The counter is wider than a byte because an 8-bit one would wrap to 0 and never reach 256.
    // 0x05 and 0xE5 are left out of the range checks below, as their meaning depends on where they
    // stand in the name.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const FATNameCharacterClass kind = classifyFATNameCharacter(static_cast<std::uint8_t>(byte));
        if (byte >= 'a' && byte <= 'z') {
            EXPECT_EQ(kind, fncForbidden) << byte;
        }
        if (byte < 0x20 && byte != 0x05) {
            EXPECT_EQ(kind, fncForbidden) << byte;
        }
        if (byte >= 0x80 && byte != 0xE5) {
            EXPECT_EQ(kind, fncOrdinary) << byte;
        }
    }
}

TEST(FATDirectoryEntries, ClassificationOfAttributesAndClusters)
{
    EXPECT_EQ(classify(FATDirectoryEntry{}), fecEmpty);
    FATDirectoryEntry zeroFirst = FATDirectoryEntry{};
    // A free slot must be zero throughout. A zero first byte with anything behind it is invalid
    // here, though a sector known to be a directory's still treats such a slot as free.
    zeroFirst.bytes[5] = 1;
    EXPECT_EQ(classify(zeroFirst), fecInvalid);
    EXPECT_EQ(classify(shortEntry("SUB        ", 0x10, 7, 1)), fecInvalid);  // directory with a size
    FATEntryInfo info;
    EXPECT_EQ(classifyFATDirectoryEntry(shortEntry("FOO     TXT", 0x20, 0x00123456, 0), info), fecFile);
    // Both 16-bit halves are joined again: 0x0012 from byte 20 and 0x3456 from byte 26.
    EXPECT_EQ(info.firstCluster, 0x00123456u);
    // 0x40 and 0x80 are attribute bits that FAT reserves, so either one refuses the entry even
    // beside a valid archive bit (0x60 = 0x40 | 0x20).
    EXPECT_EQ(classify(shortEntry("FOO     TXT", 0x60)), fecInvalid);
    EXPECT_EQ(classify(shortEntry("FOO     TXT", 0x80)), fecInvalid);
    EXPECT_EQ(classify(shortEntry("MY DISK    ", 0x28)), fecVolumeLabel);
    FATDirectoryEntry reserved = shortEntry("FOO     TXT", 0x20);
    // 0x08 and 0x10 are the bits Windows sets to show the base or the extension in lower case. Any
    // such mix passes, but bit 0x01 does not.
    reserved.bytes[12] = 0x18;
    EXPECT_EQ(classify(reserved), fecFile);
    reserved.bytes[12] = 0x01;
    EXPECT_EQ(classify(reserved), fecInvalid);
    EXPECT_EQ(classifyFATDirectoryEntry(shortEntry(".          ", 0x10, 0), info), fecDot);
    // A "." without a cluster remains valid but is flagged, because it makes a sector count as the
    // start of a root directory.
    EXPECT_TRUE(info.dotWithoutCluster);
    EXPECT_EQ(classifyFATDirectoryEntry(shortEntry(".          ", 0x10, 9), info), fecDot);
    EXPECT_FALSE(info.dotWithoutCluster);
    EXPECT_EQ(info.firstCluster, 9u);
}

TEST(FATDirectoryEntries, LongNameEntryUnits)
{
    EXPECT_EQ(classify(longEntry(0x41, 1, u"name.txt")), fecLongName);
    // Thirteen units leave no room for a terminator, and none is required.
    EXPECT_EQ(classify(longEntry(0x41, 1, u"exactly13unit")), fecLongName);
    FATDirectoryEntry early = longEntry(0x41, 1, u"ab");
    putEntry16(early, FATDirectoryEntry::kLongNameUnitOffsets[1], 0xFFFF);  // filler before the end
    EXPECT_EQ(classify(early), fecInvalid);
    FATDirectoryEntry after = longEntry(0x41, 1, u"ab");
    putEntry16(after, FATDirectoryEntry::kLongNameUnitOffsets[5], 'x');  // text after the end
    EXPECT_EQ(classify(after), fecInvalid);
    // 0xFFFE and 0xFEFF, the two forms of a byte order mark, are refused as name characters.
    EXPECT_EQ(classify(longEntry(0x41, 1, u"a\xFFFE")), fecInvalid);
    EXPECT_EQ(classify(longEntry(0x41, 1, u"a\xFEFF")), fecInvalid);

    EXPECT_EQ(extractLongNamePart(longEntry(0x41, 1, u"\u00C9t\u00E9 \u65E5")), "\u00C9t\u00E9 \u65E5");
    // The two surrogates lie in the same entry and become one character. A surrogate without its
    // partner becomes U+FFFD, so the damage stays visible in the name.
    EXPECT_EQ(extractLongNamePart(longEntry(0x41, 1, u"\U0001F600x")), "\U0001F600x");
    EXPECT_EQ(extractLongNamePart(longEntry(0x41, 1, u"a\xD800")), "a\uFFFD");       // lone high surrogate
    EXPECT_EQ(extractLongNamePart(longEntry(0x41, 1, u"\xDC00z")), "\uFFFDz");       // lone low surrogate
}

TEST(FATDirectoryEntries, ShortNameText)
{
    // Padding blanks are dropped and the dot appears only when there is an extension. A deleted
    // entry has lost its first character to 0xE5, shown as "?", while 0x05 stands for a real 0xE5,
    // which is sigma in code page 437.
    EXPECT_EQ(shortNameText(shortEntry("FOO     TXT", 0x20)), "FOO.TXT");
    EXPECT_EQ(shortNameText(shortEntry("README     ", 0x20)), "README");
    EXPECT_EQ(shortNameText(shortEntry("\xE5OO     TXT", 0x20)), "?OO.TXT");
    EXPECT_EQ(shortNameText(shortEntry("\x05OO     TXT", 0x20)), "\u03C3OO.TXT");
    EXPECT_EQ(shortNameText(shortEntry("\x90T\x82 2024TXT", 0x20)), "\u00C9T\u00E9 2024.TXT");
    EXPECT_EQ(shortNameText(shortEntry("MY DISK    ", 0x08)), "MY DISK");
    EXPECT_EQ(shortNameText(shortEntry("..         ", 0x10)), "..");
    EXPECT_EQ(shortNameText(shortEntry("           ", 0x20)), "");
}

TEST(FATLongNameAssembler, LiveAndDeletedRules)
{
    LongNameAssembler names;
    // The parts of a name are stored last part first. 0x42 is the start flag 0x40 plus the number
    // of parts, 2, so only part 1 may follow, and its text goes in front of what is already there.
    names.addEntry(longEntry(0x42, 7, u"ng name.txt"), 0);
    names.addEntry(longEntry(0x01, 7, u"A very lo"), 0);
    EXPECT_EQ(names.name, "A very long name.txt");
    EXPECT_EQ(names.sequence, 1u);

    names.reset();
    names.addEntry(longEntry(0x42, 7, u"ng"), 0);
    // After part 2 only part 1 fits. The text collected so far goes too, so that no half name is
    // given to a file.
    names.addEntry(longEntry(0x03, 7, u"lo"), 0);  // sequence out of order: dropped
    EXPECT_EQ(names.name, "");

    names.reset();
    names.addEntry(longEntry(0x42, 7, u"ng"), 0);
    names.addEntry(longEntry(0x01, 8, u"lo"), 0);  // checksum differs: dropped
    EXPECT_EQ(names.name, "");

    names.reset();
    names.addEntry(longEntry(0x01, 7, u"lone"), 0);  // no start flag: ignored
    EXPECT_EQ(names.name, "");

    names.reset();
    names.addEntry(longEntry(0x42, 7, u"old"), 0);
    names.addEntry(longEntry(0x41, 9, u"new"), 40);  // a new start replaces the name
    EXPECT_EQ(names.name, "new");
    EXPECT_EQ(names.position, 40u);
    EXPECT_EQ(names.checksum, 9u);

    names.reset();
    // Deletion overwrites the sequence byte with 0xE5, so neither the start nor the count is
    // known. Neighbouring parts are joined as long as the checksum agrees; another checksum starts
    // a new name.
    names.addEntry(longEntry(0xE5, 7, u"ng name.txt"), 0);
    names.addEntry(longEntry(0xE5, 7, u"A very lo"), 0);
    EXPECT_EQ(names.name, "A very long name.txt");  // deleted parts joined in reverse order
    names.addEntry(longEntry(0xE5, 8, u"other"), 0);
    EXPECT_EQ(names.name, "other");
}

// A character outside the basic plane whose two UTF-16 units fall into two entries comes out
// whole, in live (counted down) and deleted (joined by checksum) names alike.
TEST(FATLongNameAssembler, ACharacterSplitAcrossTwoEntriesStaysWhole)
{
    const std::u16string first = u"abcdefghijkl\xD83D";  // 13 units, the high surrogate last
    // This part is stored first, so the low surrogate arrives before its high one. Turning each
    // part into text by itself would leave two U+FFFD here, so the halves have to meet first.
    const std::u16string second = u"\xDE00.jpg";
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        LongNameAssembler names;
        names.addEntry(longEntry(deleted ? 0xE5 : 0x42, 7, second), 0);
        names.addEntry(longEntry(deleted ? 0xE5 : 0x01, 7, first), 0);
        EXPECT_EQ(names.name, "abcdefghijkl\U0001F600.jpg");
    }
}

TEST(FATLongNameAssembler, HostileLongNamesAreCapped)
{
    LongNameAssembler names;
    names.addEntry(longEntry(0x40 | 21, 7, u"x"), 0);  // no name has 21 entries
    EXPECT_EQ(names.name, "");
    // All hundred parts share a checksum and would join into 1300 characters. The bound is 20
    // parts of 13 units, the most a long name can take.
    for (int i = 0; i < 100; ++i)
        names.addEntry(longEntry(0xE5, 7, u"abcdefghijklm"), 0);
    EXPECT_LE(names.name.size(), 20u * 13u);
    names.reset();
    names.addEntry(longEntry(0x40 | 20, 7, u"t"), 0);
    // The unsigned counter has to stop at 1: a test for >= 0 would always hold. Nineteen full
    // parts and the single "t" of part 20 give 19 * 13 + 1 = 248.
    for (std::uint8_t seq = 19; seq >= 1; --seq)
        names.addEntry(longEntry(seq, 7, u"abcdefghijklm"), 0);
    EXPECT_EQ(names.name.size(), 19u * 13u + 1u);
}

// --- Sector summary ---

struct Sector {
    // Sixteen entries of 32 bytes make one 512-byte sector. They start as zero, so slots a test
    // does not fill are free.
    std::array<FATDirectoryEntry, 16> entries{};
    FATSectorKind analyze(FATSectorSummary& summary, bool skipInvalid = false) const
    {
        return analyzeFATDirectorySector(summary, entries.data(), skipInvalid);
    }
};

TEST(FATDirectorySector, KindsAndSummary)
{
    // The same summary is passed to every call, so each analysis must start it afresh: the free
    // count goes from 16 to 11 and not to 27.
    FATSectorSummary summary;
    Sector empty;
    EXPECT_EQ(empty.analyze(summary), fskEmpty);
    EXPECT_EQ(summary.counts[fecEmpty], 16);

    Sector sub;
    sub.entries[0] = shortEntry(".          ", 0x10, 9);
    sub.entries[1] = shortEntry("..         ", 0x10, 0);
    sub.entries[2] = longEntry(0x41, 3, u"file.txt");
    sub.entries[3] = shortEntry("FILE    TXT", 0x20, 30, 1234);
    sub.entries[4] = shortEntry("SUB        ", 0x10, 12);
    EXPECT_EQ(sub.analyze(summary), fskSubdirectoryStart);
    EXPECT_EQ(summary.entries.size(), 5u);
    EXPECT_EQ(summary.dotIndex, 0);
    EXPECT_EQ(summary.dotDotIndex, 1);
    EXPECT_EQ(summary.labelIndex, -1);
    EXPECT_EQ(summary.highestCluster, 30u);
    EXPECT_EQ(summary.highestClusterFileSize, 1234u);
    EXPECT_EQ(summary.counts[fecLongName], 1);
    EXPECT_EQ(summary.counts[fecEmpty], 11);

    Sector rootDot = sub;  // "." with cluster 0 and ".."
    // A "." without a cluster turns the same layout into a root. The file's cluster drops to 3, so
    // the folder's 12 is now the highest, and the size reported with it is the folder's 0.
    rootDot.entries[0] = shortEntry(".          ", 0x10, 0);
    rootDot.entries[3] = shortEntry("FILE    TXT", 0x20, 3, 1234);
    EXPECT_EQ(rootDot.analyze(summary), fskRootStart);
    EXPECT_EQ(summary.highestCluster, 12u);
    EXPECT_EQ(summary.highestClusterFileSize, 0u);

    Sector labelled;
    labelled.entries[0] = shortEntry("MY DISK    ", 0x08);
    labelled.entries[1] = shortEntry("FOO     TXT", 0x20, 3, 5);
    EXPECT_EQ(labelled.analyze(summary), fskRootStart);
    EXPECT_EQ(summary.labelIndex, 0);

    Sector plain;
    // A "." with no ".." beside it is not enough for a subdirectory start, so the sector is an
    // ordinary directory one.
    plain.entries[0] = shortEntry(".          ", 0x10, 9);
    plain.entries[5] = shortEntry("FOO     TXT", 0x20, 3, 5);
    EXPECT_EQ(plain.analyze(summary), fskDirectory);

    Sector twoLabels = labelled;
    twoLabels.entries[2] = shortEntry("OTHER      ", 0x08);
    EXPECT_EQ(twoLabels.analyze(summary), fskNotDirectory);
    Sector twoDots = sub;
    twoDots.entries[6] = shortEntry(".          ", 0x10, 9);
    EXPECT_EQ(twoDots.analyze(summary), fskNotDirectory);
    Sector oneBad = sub;
    // The last slot is used, so the check must run through all 16 entries before it accepts the
    // sector.
    oneBad.entries[15] = shortEntry("bad     TXT", 0x20);
    EXPECT_EQ(oneBad.analyze(summary), fskNotDirectory);
    Sector lateYear = sub;  // 2031 no longer hides the sector
    putEntry16(lateYear.entries[3], 24, fatDate(2031, 1, 1));
    EXPECT_EQ(lateYear.analyze(summary), fskSubdirectoryStart);
}

// Sixteen long-name parts that one name's parts cannot be (numbered other than down by one from
// at most 20, under one checksum) are no directory's: a FAT16 table's sector of links between
// clusters 0x0F00-0x0FFF reads so, every slot's attribute byte being a link's high byte 0x0F.
// One name's sixteen parts in a row are.
TEST(FATDirectorySector, LongNamePartsOfNoNameAreNoDirectory)
{
    std::array<std::uint8_t, 512> links{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Each link names the next cluster, giving 0x0F01 up to 0x1000. Slots start with 0x01,
        // 0x11, 0x21 and so on, which does not count down as the parts of one name do.
        const std::uint32_t next = 0x0F00 + i + 1;
        links[2 * i] = static_cast<std::uint8_t>(next);
        links[2 * i + 1] = static_cast<std::uint8_t>(next >> 8);
    }
    FATSectorSummary summary;
    Sector table;
    std::memcpy(table.entries.data(), links.data(), links.size());
    // Taken one by one the slots all read as long-name parts, so the analysis accepts the sector.
    // Only the check of their numbering, which sectorHoldsDirectoryEntries includes, turns it
    // down.
    EXPECT_EQ(table.analyze(summary), fskDirectory);
    EXPECT_EQ(summary.counts[fecLongName], 16);
    EXPECT_TRUE(holdsOnlyStrayLongNameParts(summary));
    EXPECT_FALSE(sectorHoldsDirectoryEntries(links.data(), summary));

    Sector name;
    // Numbers run 20, 19 and so on down to 5, with the start flag on the first: the first sixteen
    // parts of a 20-part name.
    for (std::uint8_t i = 0; i < 16; ++i)
        name.entries[i] = longEntry(static_cast<std::uint8_t>((i == 0 ? 0x40 : 0) | (20 - i)), 7, u"abcdefghijklm");
    EXPECT_EQ(name.analyze(summary), fskDirectory);
    EXPECT_FALSE(holdsOnlyStrayLongNameParts(summary));
    EXPECT_TRUE(sectorHoldsDirectoryEntries(reinterpret_cast<const std::uint8_t*>(name.entries.data()), summary));
    Sector twoNames = name;  // another checksum half way
    // Slot 8 still carries number 12 without a start flag, so under its new checksum it cannot
    // begin another name.
    for (std::uint8_t i = 8; i < 16; ++i)
        twoNames.entries[i].bytes[13] = 9;
    twoNames.analyze(summary);
    EXPECT_TRUE(holdsOnlyStrayLongNameParts(summary));
}

// A sector known to be a directory's keeps its good entries beside bad ones, a second label,
// "." or "..", unless the bad ones are as many as the good.
TEST(FATDirectorySector, SkippingInvalidEntriesKeepsTheOthers)
{
    FATSectorSummary summary;
    Sector sub;
    sub.entries[0] = shortEntry(".          ", 0x10, 9);
    sub.entries[1] = shortEntry("..         ", 0x10, 0);
    sub.entries[2] = shortEntry("FILE    TXT", 0x20, 30, 1234);
    sub.entries[3] = shortEntry("SUB        ", 0x10, 12);
    struct Case {
        const char* what;
        int index;
        FATDirectoryEntry entry;
        FATSectorKind kind;
        std::size_t kept;
    };
    const Case cases[] = {
        {"a file named \".\"", 4, shortEntry(".          ", 0x20, 5, 10), fskSubdirectoryStart, 4},
        {"a lower-case short name", 15, shortEntry("bad     TXT", 0x20), fskSubdirectoryStart, 4},
        {"a second \".\"", 6, shortEntry(".          ", 0x10, 9), fskSubdirectoryStart, 4},
        {"a second \"..\"", 7, shortEntry("..         ", 0x10, 3), fskSubdirectoryStart, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sector sector = sub;
        // The slots used in the table are free ones, so the four good entries all stay in place
        // and kept is 4 in each case.
        sector.entries[static_cast<std::size_t>(c.index)] = c.entry;
        EXPECT_EQ(sector.analyze(summary), fskNotDirectory);
        EXPECT_EQ(sector.analyze(summary, true), c.kind);
        EXPECT_EQ(summary.entries.size(), c.kept);
        // The first "." and ".." keep their places; a later duplicate is dropped and does not
        // replace them.
        EXPECT_EQ(summary.dotIndex, 0);
        EXPECT_EQ(summary.dotDotIndex, 1);
        EXPECT_EQ(summary.highestCluster, 30u);
    }
    // Labels: the second one goes.
    Sector labelled;
    labelled.entries[0] = shortEntry("MY DISK    ", 0x08);
    labelled.entries[1] = shortEntry("FOO     TXT", 0x20, 3, 5);
    labelled.entries[2] = shortEntry("OTHER      ", 0x08);
    EXPECT_EQ(labelled.analyze(summary, true), fskRootStart);
    EXPECT_EQ(summary.labelIndex, 0);
    EXPECT_EQ(summary.entries.size(), 2u);
    // As many bad entries as good ones: no directory, and nothing kept.
    Sector mostlyBad;
    mostlyBad.entries[0] = shortEntry("FOO     TXT", 0x20, 3, 5);
    // One good entry against fifteen bad ones, well past the point where skipping is given up.
    for (std::size_t i = 1; i < 16; ++i)
        mostlyBad.entries[i].bytes.fill(0xFF);
    EXPECT_EQ(mostlyBad.analyze(summary, true), fskNotDirectory);
    EXPECT_TRUE(summary.entries.empty());
}

// A few random bytes in a sector known to be a directory's cost only the entries they hit:
// stray bytes in a free slot leave it free, an entry broken in one place is kept mended (and
// marked so), one broken more is left out. Each such slot is marked; read as a raw sector,
// none passes.
TEST(FATDirectorySector, HostileDamagedEntriesOfAKnownSectorCostOnlyThemselves)
{
    Sector sub;
    sub.entries[0] = shortEntry(".          ", 0x10, 9);
    sub.entries[1] = shortEntry("..         ", 0x10, 0);
    sub.entries[2] = shortEntry("FILE    TXT", 0x20, 30, 1234);
    sub.entries[3] = shortEntry("SUB        ", 0x10, 12);
    struct Case {
        const char* what;
        int index;
        // Changes the slot in place. The slot must be different afterwards, which is asserted
        // below, or the case would test nothing.
        std::function<void(FATDirectoryEntry&)> damage;
        FATSectorKind kind;
        std::size_t kept;
        const char* name;  // the kept entry's 11 name bytes, when it is kept
    };
    // How the rows turn out: a bad letter is replaced by "_", a stray byte behind a name is
    // blanked, and a size on a folder is cleared. The time row turns 0x63 into 0xC3, whose top
    // five bits are 24 hours. Losing the attributes of "." costs that entry, and with it the
    // sector's standing as a subdirectory start. Two broken fields, or two bad letters in one
    // name, are more than mending takes on.
    const Case cases[] = {
        {"stray bytes in a free slot", 8, [](FATDirectoryEntry& e) { e.bytes[5] = 0x5A; e.bytes[20] = 0x11; },
         fskSubdirectoryStart, 4, nullptr},
        {"a free slot's first byte 0, the rest garbage", 9,
         [](FATDirectoryEntry& e) { e.bytes.fill(0x77); e.bytes[0] = 0; }, fskSubdirectoryStart, 4, nullptr},
        {"a \".\" with a byte after its dot", 0, [](FATDirectoryEntry& e) { e.bytes[9] = '?'; },
         fskSubdirectoryStart, 4, ".          "},
        {"a \"..\" with a size", 1, [](FATDirectoryEntry& e) { e.bytes[31] = 0xAE; }, fskSubdirectoryStart, 4,
         "..         "},
        {"a write time of 24 hours", 2, [](FATDirectoryEntry& e) { e.bytes[23] = 0xC3; }, fskSubdirectoryStart, 4,
         "FILE    TXT"},
        {"a reserved byte with other bits", 2, [](FATDirectoryEntry& e) { e.bytes[12] = 0x8A; },
         fskSubdirectoryStart, 4, "FILE    TXT"},
        {"a lower-case letter in a name", 3, [](FATDirectoryEntry& e) { e.bytes[1] = 'u'; }, fskSubdirectoryStart, 4,
         "S_B        "},
        {"a letter after the name's end", 3, [](FATDirectoryEntry& e) { e.bytes[6] = 0xAE; }, fskSubdirectoryStart,
         4, "SUB        "},
        {"a folder with a size", 3, [](FATDirectoryEntry& e) { e.bytes[29] = 0x40; }, fskSubdirectoryStart, 4,
         "SUB        "},
        {"a \".\" whose attributes are gone", 0, [](FATDirectoryEntry& e) { e.bytes[11] = 0xFF; }, fskDirectory, 3,
         nullptr},
        {"a name broken in two places", 2, [](FATDirectoryEntry& e) { e.bytes[0] = 'f'; e.bytes[1] = 'i'; },
         fskSubdirectoryStart, 3, nullptr},
        {"a name and a time broken", 2, [](FATDirectoryEntry& e) { e.bytes[0] = 'f'; e.bytes[23] = 0xC3; },
         fskSubdirectoryStart, 3, nullptr},
        {"a file named \".\" with a size", 2, [](FATDirectoryEntry& e) { e.bytes[0] = '.'; }, fskSubdirectoryStart,
         3, nullptr},
    };
    FATSectorSummary summary;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sector sector = sub;
        FATDirectoryEntry& hit = sector.entries[static_cast<std::size_t>(c.index)];
        const FATDirectoryEntry before = hit;
        c.damage(hit);
        ASSERT_FALSE(hit.bytes == before.bytes);
        EXPECT_EQ(sector.analyze(summary), fskNotDirectory);
        EXPECT_EQ(sector.analyze(summary, true), c.kind);
        EXPECT_EQ(summary.entries.size(), c.kept);
        // Bit n stands for slot n of the sector. mendedEntries, checked below, counts by position
        // in summary.entries instead, and the two part ways once an earlier slot is free or left
        // out.
        EXPECT_EQ(summary.damagedSlots, 1u << c.index);
        if (!c.name) {
            EXPECT_EQ(summary.mendedEntries, 0u);
        }
        if (c.name) {
            // The mended entry can differ from the original in its name or stamps, so it is looked
            // up by cluster and attributes. None of the kept cases damages those, and the four
            // clusters 9, 0, 30 and 12 are distinct.
            const auto kept = std::find_if(summary.entries.begin(), summary.entries.end(), [&](const auto& e) {
                return e.firstCluster() == before.firstCluster() && e.attributes() == before.attributes();
            });
            ASSERT_NE(kept, summary.entries.end());
            EXPECT_EQ(summary.mendedEntries, 1u << (kept - summary.entries.begin()));
            EXPECT_EQ(std::string(kept->bytes.begin(), kept->bytes.begin() + 11), c.name);
            EXPECT_EQ(kept->fileSize(), before.fileSize());
            EXPECT_NE(classify(*kept), fecInvalid);
        }
        // The entries the damage missed are all there, unchanged.
        for (std::size_t i = 0; i < 4; ++i) {
            if (static_cast<int>(i) == c.index)
                continue;
            // Whole entries are compared, so mending one slot must not alter a byte of its
            // neighbours.
            EXPECT_TRUE(std::any_of(summary.entries.begin(), summary.entries.end(),
                                    [&](const auto& e) { return e.bytes == sub.entries[i].bytes; }))
                << "entry " << i;
        }
    }
    // A folder entry's size, cleared in the mending, is kept for the reader: the damage may as
    // well be the folder bit set on a file's entry. No other entry shows one.
    Sector sized = sub;
    sized.entries[3].bytes[29] = 0x40;
    EXPECT_EQ(sized.analyze(summary, true), fskSubdirectoryStart);
    EXPECT_EQ(summary.mendedEntries, 1u << 3);
    // Byte 29 is the second byte of the size, so 0x40 there reads as 0x4000.
    EXPECT_EQ(summary.clearedSizes[3], 0x4000u);
    EXPECT_EQ(std::count(summary.clearedSizes.begin(), summary.clearedSizes.end(), 0u), 15);
    // An undamaged sector shows no damage.
    EXPECT_EQ(sub.analyze(summary, true), fskSubdirectoryStart);
    EXPECT_EQ(summary.damagedSlots, 0u);
    EXPECT_EQ(std::count(summary.clearedSizes.begin(), summary.clearedSizes.end(), 0u), 16);
    // A long-name part holding a control character is kept, and shows damage.
    Sector named = sub;
    named.entries[4] = longEntry(0x41, 7, u"photo.jp\x03");
    // The raw reading accepts this sector as well, so the slot's damage bit is the only sign of
    // the control character.
    EXPECT_EQ(named.analyze(summary), fskSubdirectoryStart);
    EXPECT_EQ(named.analyze(summary, true), fskSubdirectoryStart);
    EXPECT_EQ(summary.entries.size(), 5u);
    EXPECT_EQ(summary.damagedSlots, 1u << 4);

    // Random entries are almost never mended into one: they break the rules in many places.
    std::uint32_t state = 4711;
    int mended = 0;
    for (int round = 0; round < 20000; ++round) {
        FATDirectoryEntry entry;
        for (std::uint8_t& byte : entry.bytes) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16-23 of the generator's state, because its lowest bits repeat after very
            // few steps.
            byte = static_cast<std::uint8_t>(state >> 16);
        }
        // Classifying comes first: mending is only tried on entries that are invalid as they
        // stand, and a valid one must not count as mended.
        if (classify(entry) == fecInvalid && mendDamagedFATEntry(entry))
            ++mended;
    }
    EXPECT_EQ(mended, 0);
}

TEST(FATDirectorySector, HostileSectorsAreNotDirectories)
{
    FATSectorSummary summary;
    Sector ones;
    for (FATDirectoryEntry& entry : ones.entries)
        entry.bytes.fill(0xFF);
    EXPECT_EQ(ones.analyze(summary), fskNotDirectory);
    // The count of 0 holds for this seed and these 2000 rounds. Each sector is tried in both
    // modes, so skipping bad entries must not let noise through either.
    std::uint32_t state = 12345;
    int directories = 0;
    for (int round = 0; round < 2000; ++round) {
        Sector random;
        for (FATDirectoryEntry& entry : random.entries) {
            for (std::uint8_t& byte : entry.bytes) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<std::uint8_t>(state >> 16);
            }
        }
        if (random.analyze(summary) != fskNotDirectory)
            ++directories;
        // Random bytes also give nothing where a directory is expected.
        if (random.analyze(summary, true) != fskNotDirectory)
            ++directories;
    }
    EXPECT_EQ(directories, 0);
}

} // namespace
