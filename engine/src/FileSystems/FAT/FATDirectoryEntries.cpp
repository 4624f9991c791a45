#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"

#include "core/src/TextUtils.h"

#include <algorithm>
#include <string_view>

namespace FileSystems {

namespace {

// Code page 437, bytes 0x80-0xFF: what Linux, mtools and Windows store in short names for
// characters outside ASCII.
constexpr std::array<char16_t, 128> kFATCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool fatReservedByteValid(const FATDirectoryEntry& entry)
{
    return (entry.reserved() & ~0x18u) == 0;
}

bool fatStampValid(std::uint16_t date, std::uint16_t time)
{
    if (date == 0 && time == 0)
        return true;
    return checkFATTime(time) && checkFATDate(date);
}

// The short-name byte class with the OEM rule: 0xE5 anywhere but the first byte is the
// code-page character, not a deleted mark.
FATNameCharacterClass fatShortNameClass(std::uint8_t byte, int index)
{
    const FATNameCharacterClass kind = classifyFATNameCharacter(byte);
    if (kind == fncDeletedSign && index > 0 && byte == FATDirectoryEntry::kDeletedMark)
        return fncOrdinary;
    return kind;
}

// Places where a damaged entry may be mended, at most: more damage than this is no entry's,
// or too much to trust the rest of it.
constexpr int kMaxEntryMends = 1;
// A free slot holding no more non-zero bytes than this has taken stray bytes: every entry in
// use holds at least eleven (its name, blank-padded, and its attributes).
constexpr int kMaxStrayBytes = 4;

// Mends the name bytes that break the short-name rules; gives how many it changed. A dot
// entry keeps its dots and gets blanks after them; elsewhere a byte no name may hold becomes
// "_" and anything after the name's first blank (in the base and the extension apart) a
// blank.
int mendShortName(FATDirectoryEntry& entry)
{
    auto& bytes = entry.bytes;
    int mended = 0;
    const auto set = [&](std::size_t i, std::uint8_t value) {
        if (bytes[i] != value) {
            bytes[i] = value;
            ++mended;
        }
    };
    const bool directory = (entry.attributes() & FATDirectoryEntry::kAttributeDirectory) != 0;
    if (directory && bytes[0] == '.') {
        for (std::size_t i = bytes[1] == '.' ? 2 : 1; i < 11; ++i)
            set(i, 0x20);
        return mended;
    }
    const auto mendPart = [&](std::size_t from, std::size_t count) {
        bool ended = false;
        for (std::size_t i = from; i < from + count; ++i) {
            const FATNameCharacterClass kind = fatShortNameClass(bytes[i], static_cast<int>(i));
            if (i == 0 && kind == fncDeletedSign)
                continue;
            if (ended || (kind == fncBlank && i != 0)) {
                ended = true;
                set(i, 0x20);
            } else if (kind != fncOrdinary && kind != fncLongNameOnly) {
                set(i, '_');
            }
        }
    };
    mendPart(0, 8);
    mendPart(8, 3);
    return mended;
}

// A free slot that took stray bytes: its first byte is 0 (the format's mark of a free slot),
// or no more than a few of its bytes are not 0.
bool isDamagedFreeFATEntry(const FATDirectoryEntry& entry)
{
    const auto nonZero = std::count_if(entry.bytes.begin(), entry.bytes.end(), [](std::uint8_t b) { return b != 0; });
    return nonZero != 0 && (entry.bytes[0] == 0 || nonZero <= kMaxStrayBytes);
}

// A long-name part holding a character no system writes into a long name: a control
// character or one of " * / : < > ? \ |.
bool holdsForbiddenLongNameUnit(const FATDirectoryEntry& entry)
{
    for (int i = 0; i < 13; ++i) {
        const char16_t unit = entry.longNameUnit(i);
        if (unit == 0)
            return false;
        if (unit < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(unit) != std::u16string_view::npos)
            return true;
    }
    return false;
}

} // namespace

bool mendDamagedFATEntry(FATDirectoryEntry& entry)
{
    const std::uint8_t attributes = entry.attributes();
    // A long-name part, a label, attributes no entry has, or a dot entry that is no folder:
    // what the entry was is not known.
    const bool directory = (attributes & FATDirectoryEntry::kAttributeDirectory) != 0;
    if (attributes == FATDirectoryEntry::kAttributeLongName || (attributes & 0xC8u) != 0 || entry.bytes[0] == 0 ||
        (entry.bytes[0] == '.' && !directory))
        return false;
    FATDirectoryEntry mendedEntry = entry;
    int mended = mendShortName(mendedEntry);
    if (!fatReservedByteValid(mendedEntry)) {
        mendedEntry.bytes[12] &= 0x18u;
        ++mended;
    }
    if (!checkFATTimes(mendedEntry)) {
        std::fill(mendedEntry.bytes.begin() + 13, mendedEntry.bytes.begin() + 20, std::uint8_t{0});
        std::fill(mendedEntry.bytes.begin() + 22, mendedEntry.bytes.begin() + 26, std::uint8_t{0});
        ++mended;
    }
    if (directory && mendedEntry.fileSize() != 0) {
        std::fill(mendedEntry.bytes.begin() + 28, mendedEntry.bytes.end(), std::uint8_t{0});
        ++mended;
    }
    // Short names hold code-page characters seldom (a name outside ASCII has a long name);
    // random bytes hold them in half their bytes. A mended name holds none.
    const bool ascii = std::all_of(mendedEntry.bytes.begin() + 1, mendedEntry.bytes.begin() + 11,
                                   [](std::uint8_t b) { return b < 0x80; }) &&
                       (mendedEntry.bytes[0] < 0x80 || mendedEntry.isDeleted());
    FATEntryInfo info;
    if (mended == 0 || mended > kMaxEntryMends || !ascii ||
        classifyFATDirectoryEntry(mendedEntry, info) == fecInvalid)
        return false;
    entry = mendedEntry;
    return true;
}

bool checkFATDate(std::uint16_t date)
{
    const unsigned day = date & 0x1Fu;
    const unsigned month = (date >> 5) & 0x0Fu;
    // The year field (bits 9-15) holds 1980-2107, all of which are accepted: a directory
    // written with a late clock must not disappear.
    if (month < 1 || month > 12 || day < 1)
        return false;
    unsigned lastDay = 31;
    if (month == 2)
        lastDay = 29;
    else if (month == 4 || month == 6 || month == 9 || month == 11)
        lastDay = 30;
    return day <= lastDay;
}

bool checkFATTime(std::uint16_t time)
{
    return (time & 0x1Fu) < 30 && ((time >> 5) & 0x3Fu) < 60 && ((time >> 11) & 0x1Fu) < 24;
}

bool checkFATTimes(const FATDirectoryEntry& entry)
{
    if (entry.creationTenths() > 199)
        return false;
    if (!fatStampValid(entry.creationDate(), entry.creationTime()))
        return false;
    if (!fatStampValid(entry.writeDate(), entry.writeTime()))
        return false;
    return entry.accessDate() == 0 || checkFATDate(entry.accessDate());
}

FATNameCharacterClass classifyFATNameCharacter(std::uint8_t byte)
{
    if (byte == 0x05 || byte == 0xE5)
        return fncDeletedSign;
    if (byte == 0x20)
        return fncBlank;
    if (byte == '.')
        return fncDot;
    if (byte >= 0x80)
        return fncOrdinary;  // OEM code-page characters of names outside ASCII
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z'))
        return fncOrdinary;
    switch (byte) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')': case '-':
    case '@': case '^': case '_': case '`': case '{': case '}': case '~':
        return fncOrdinary;
    case '+': case ',': case ';': case '=': case '[': case ']':
        return fncLongNameOnly;
    default:
        return fncForbidden;
    }
}

bool checkFATShortName(const FATDirectoryEntry& entry, FATEntryInfo& info)
{
    const bool label = (entry.attributes() & FATDirectoryEntry::kAttributeVolumeLabel) != 0;
    const bool directory = (entry.attributes() & FATDirectoryEntry::kAttributeDirectory) != 0;
    int firstBlank = 8;
    for (int i = 0; i < 8; ++i) {
        switch (fatShortNameClass(entry.nameByte(i), i)) {
        case fncDeletedSign:
            if (i != 0 || label)
                return false;
            break;
        case fncBlank:
            if (i == 0)
                return false;
            if (!label && i < firstBlank)
                firstBlank = i;
            break;
        case fncLongNameOnly:
            if (i > firstBlank)
                return false;
            info.longNameCharacters = true;
            break;
        case fncDot: {
            if (i != 0 || !directory || label)
                return false;
            const int dots = entry.nameByte(1) == '.' ? 2 : 1;
            if (entry.nameByte(dots) != 0x20)
                return false;
            for (int j = 0; j < 3; ++j)
                if (entry.extensionByte(j) != 0x20)
                    return false;
            firstBlank = dots;
            i = dots - 1;  // continue after the dots
            break;
        }
        case fncOrdinary:
            if (i > firstBlank)
                return false;
            break;
        case fncForbidden:
            return false;
        }
    }
    int lastBlank = 3;
    for (int j = 0; j < 3; ++j) {
        switch (fatShortNameClass(entry.extensionByte(j), 8 + j)) {
        case fncBlank:
            lastBlank = j;
            break;
        case fncLongNameOnly:
            if (j > lastBlank)
                return false;
            info.longNameCharacters = true;
            break;
        case fncOrdinary:
            if (j > lastBlank)
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

bool checkFATFileOrDirectoryEntry(const FATDirectoryEntry& entry, FATEntryInfo& info)
{
    if (!fatReservedByteValid(entry) || !checkFATTimes(entry) || !checkFATShortName(entry, info))
        return false;
    const bool directory = (entry.attributes() & FATDirectoryEntry::kAttributeDirectory) != 0;
    return !directory || entry.fileSize() == 0;
}

bool checkFATVolumeLabelEntry(const FATDirectoryEntry& entry, FATEntryInfo& info)
{
    return fatReservedByteValid(entry) && checkFATTimes(entry) && checkFATShortName(entry, info);
}

bool checkFATLongNameEntry(const FATDirectoryEntry& entry)
{
    bool terminated = false;
    for (int i = 0; i < 13; ++i) {
        const char16_t unit = entry.longNameUnit(i);
        if (unit == 0x0000) {
            terminated = true;
        } else if (unit == 0xFFFF) {
            if (!terminated)
                return false;
        } else if (terminated || unit == 0xFFFE || unit == 0xFEFF) {
            return false;
        }
    }
    return true;
}

FATEntryClass classifyFATDirectoryEntry(const FATDirectoryEntry& entry, FATEntryInfo& out)
{
    out = FATEntryInfo{};
    if (std::all_of(entry.bytes.begin(), entry.bytes.end(), [](std::uint8_t b) { return b == 0; }))
        return fecEmpty;
    const std::uint8_t attributes = entry.attributes();
    if (attributes == FATDirectoryEntry::kAttributeLongName)
        return checkFATLongNameEntry(entry) ? fecLongName : fecInvalid;
    if ((attributes & 0xC0u) != 0)
        return fecInvalid;
    if ((attributes & FATDirectoryEntry::kAttributeVolumeLabel) != 0)
        return checkFATVolumeLabelEntry(entry, out) ? fecVolumeLabel : fecInvalid;
    if (!checkFATFileOrDirectoryEntry(entry, out))
        return fecInvalid;
    out.firstCluster = entry.firstCluster();
    if ((attributes & FATDirectoryEntry::kAttributeDirectory) == 0)
        return fecFile;
    if (entry.nameByte(0) != '.')
        return fecSubdirectory;
    if (entry.nameByte(1) == '.')
        return fecDotDot;
    out.dotWithoutCluster = out.firstCluster == 0;
    return fecDot;
}

namespace {

// A slot whose first byte is 0 while the rest holds a whole file's or folder's entry: the
// entry lost its first letter (a folder's end mark is a cleared slot, as every slot a
// directory has not used yet). The entry is taken with "_" for that letter. A "." or ".."
// entry that lost its dot is not taken: it would name its own folder or the parent as a
// child.
bool mendLostFirstLetter(FATDirectoryEntry& entry, FATEntryInfo& info, FATEntryClass& kind)
{
    if (entry.bytes[0] != 0 || entry.bytes[1] == '.' ||
        std::all_of(entry.bytes.begin() + 1, entry.bytes.begin() + 11, [](std::uint8_t b) { return b == ' '; }))
        return false;
    FATDirectoryEntry named = entry;
    named.bytes[0] = '_';
    FATEntryInfo namedInfo;
    const FATEntryClass namedKind = classifyFATDirectoryEntry(named, namedInfo);
    if (namedKind != fecFile && namedKind != fecSubdirectory)
        return false;
    entry = named;
    info = namedInfo;
    kind = namedKind;
    return true;
}

// Where a damaged slot lies inside a live long name: right before a part whose name goes on
// before it (no "last" flag), or right after one whose name goes on after it (sequence 2 or
// more). The slot held that name's part: the sequence number and checksum it had.
struct LongNamePartPlace {
    bool insideName = false;
    std::uint32_t sequence = 0;
    std::uint8_t checksum = 0;
    bool mayBeLast = false; // the part may carry the "last" flag
};

LongNamePartPlace longNamePartPlace(const FATDirectoryEntry* entries, int i)
{
    const auto livePart = [entries](int j) {
        FATEntryInfo info;
        return j >= 0 && j < 16 && !entries[j].isDeleted() &&
               classifyFATDirectoryEntry(entries[j], info) == fecLongName;
    };
    LongNamePartPlace place;
    if (livePart(i + 1) && (entries[i + 1].longNameSequence() & 0x40u) == 0) {
        place.insideName = true;
        place.sequence = (entries[i + 1].longNameSequence() & 0x3Fu) + 1;
        place.checksum = entries[i + 1].longNameChecksum();
        place.mayBeLast = true;
    } else if (livePart(i - 1) && (entries[i - 1].longNameSequence() & 0x3Fu) >= 2) {
        place.insideName = true;
        place.sequence = (entries[i - 1].longNameSequence() & 0x3Fu) - 1;
        place.checksum = entries[i - 1].longNameChecksum();
    }
    return place;
}

// A long-name part whose attribute byte alone was damaged: with the byte set back, its
// characters pass, it has the sequence number and checksum of its place, and the fields a
// long-name part keeps 0 hold 0. Random bytes never do.
bool mendLongNamePart(FATDirectoryEntry& entry, const LongNamePartPlace& place)
{
    FATDirectoryEntry part = entry;
    part.bytes[11] = FATDirectoryEntry::kAttributeLongName;
    const std::uint32_t sequence = part.longNameSequence();
    const bool last = (sequence & 0x40u) != 0;
    if ((sequence & 0x3Fu) != place.sequence || (sequence & 0x80u) != 0 || (last && !place.mayBeLast) ||
        part.longNameChecksum() != place.checksum || part.bytes[12] != 0 || part.bytes[26] != 0 ||
        part.bytes[27] != 0 || !checkFATLongNameEntry(part))
        return false;
    entry = part;
    return true;
}

} // namespace

FATSectorKind analyzeFATDirectorySector(FATSectorSummary& summary, const FATDirectoryEntry* entries, bool skipInvalid)
{
    int skipped = 0;
    summary.entries.clear();
    summary.counts.fill(0);
    summary.labelIndex = summary.dotIndex = summary.dotDotIndex = -1;
    summary.highestCluster = 0;
    summary.highestClusterFileSize = 0;
    bool rootDot = false;
    const auto raiseHighest = [&summary](std::uint32_t cluster, std::uint32_t size) {
        if (cluster > summary.highestCluster) {
            summary.highestCluster = cluster;
            summary.highestClusterFileSize = size;
        }
    };
    summary.damagedSlots = 0;
    summary.damagedNameParts = 0;
    summary.mendedEntries = 0;
    summary.clearedSizes.fill(0);
    summary.endMark = -1;
    for (int i = 0; i < 16; ++i) {
        FATDirectoryEntry entry = entries[i];
        FATEntryInfo info;
        FATEntryClass kind = classifyFATDirectoryEntry(entry, info);
        // The end mark is a cleared slot, which alone reads as empty here.
        if (kind == fecEmpty && summary.endMark < 0)
            summary.endMark = static_cast<std::int32_t>(summary.entries.size());
        bool mended = false;
        const std::uint32_t shownSize = entry.fileSize();
        // A long-name part holding a character no name holds was damaged (or made so): it is
        // kept, but the sector shows damage.
        if (skipInvalid && kind == fecLongName && holdsForbiddenLongNameUnit(entry))
            summary.damagedSlots = static_cast<std::uint16_t>(summary.damagedSlots | (1u << i));
        if (kind == fecInvalid && skipInvalid) {
            summary.damagedSlots = static_cast<std::uint16_t>(summary.damagedSlots | (1u << i));
            const LongNamePartPlace place = longNamePartPlace(entries, i);
            if (place.insideName) {
                // A part of a long name: kept mended, or left out, the name's other parts and
                // the other entries are whole.
                summary.damagedNameParts = static_cast<std::uint16_t>(summary.damagedNameParts | (1u << i));
                if (mendLongNamePart(entry, place))
                    kind = fecLongName;
            } else if (mendLostFirstLetter(entry, info, kind)) {
                mended = true;
            } else if (isDamagedFreeFATEntry(entry)) {
                kind = fecEmpty;
            } else if (mendDamagedFATEntry(entry)) {
                kind = classifyFATDirectoryEntry(entry, info);
                mended = true;
            }
        }
        const bool repeated = (kind == fecVolumeLabel || kind == fecDot || kind == fecDotDot) && summary.counts[kind] != 0;
        if (kind == fecInvalid || repeated) {
            if (!skipInvalid)
                return fskNotDirectory;
            summary.damagedSlots = static_cast<std::uint16_t>(summary.damagedSlots | (1u << i));
            ++skipped;
            continue;
        }
        const auto index = static_cast<std::int32_t>(summary.entries.size());
        switch (kind) {
        case fecInvalid:
            return fskNotDirectory;
        case fecEmpty:
            ++summary.counts[kind];
            continue;
        case fecLongName:
            break;
        case fecVolumeLabel:
            if (summary.counts[kind] != 0)
                return fskNotDirectory;
            summary.labelIndex = index;
            break;
        case fecDot:
            if (summary.counts[kind] != 0)
                return fskNotDirectory;
            summary.dotIndex = index;
            rootDot = info.dotWithoutCluster;
            raiseHighest(info.firstCluster, 0);
            break;
        case fecDotDot:
            if (summary.counts[kind] != 0)
                return fskNotDirectory;
            summary.dotDotIndex = index;
            raiseHighest(info.firstCluster, 0);
            break;
        case fecSubdirectory:
            raiseHighest(info.firstCluster, 0);
            break;
        case fecFile:
            raiseHighest(info.firstCluster, entry.fileSize());
            break;
        }
        ++summary.counts[kind];
        if (mended) {
            summary.mendedEntries = static_cast<std::uint16_t>(summary.mendedEntries | (1u << summary.entries.size()));
            if (kind == fecSubdirectory && entry.fileSize() == 0)
                summary.clearedSizes[summary.entries.size()] = shownSize;
        }
        summary.entries.push_back(entry);
    }
    if (summary.counts[fecEmpty] == 16)
        return fskEmpty;
    if (skipped != 0 && summary.entries.size() <= static_cast<std::size_t>(skipped)) {
        summary.entries.clear();
        summary.damagedSlots = summary.damagedNameParts = summary.mendedEntries = 0;
        return fskNotDirectory;
    }
    if (summary.dotIndex == -1 || summary.dotDotIndex == -1)
        return summary.labelIndex == -1 ? fskDirectory : fskRootStart;
    return rootDot || summary.labelIndex != -1 ? fskRootStart : fskSubdirectoryStart;
}

bool holdsOnlyStrayLongNameParts(const FATSectorSummary& summary)
{
    constexpr std::uint8_t kLastPart = 0x40;
    constexpr std::uint8_t kMostParts = 20;
    if (summary.entries.empty())
        return false;
    const FATDirectoryEntry* previous = nullptr;
    for (const FATDirectoryEntry& entry : summary.entries) {
        if (entry.attributes() != FATDirectoryEntry::kAttributeLongName)
            return false;
        if (entry.isDeleted()) {
            previous = nullptr;
            continue;
        }
        const std::uint8_t sequence = entry.longNameSequence();
        const std::uint8_t number = sequence & 0x3Fu;
        if ((sequence & 0x80u) != 0 || number == 0 || number > kMostParts)
            return true;
        if (previous && ((previous->longNameSequence() & 0x3Fu) != number + 1u || (sequence & kLastPart) != 0 ||
                         previous->longNameChecksum() != entry.longNameChecksum()))
            return true;
        previous = &entry;
    }
    return false;
}

bool sectorHoldsDirectoryEntries(const std::uint8_t* sector, FATSectorSummary& summary)
{
    std::array<FATDirectoryEntry, 16> entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::copy(sector + 32 * i, sector + 32 * (i + 1), entries[i].bytes.begin());
    const FATSectorKind kind = analyzeFATDirectorySector(summary, entries.data());
    return (kind == fskRootStart || kind == fskSubdirectoryStart || kind == fskDirectory) &&
           !holdsOnlyStrayLongNameParts(summary);
}

std::u16string extractLongNameUnits(const FATDirectoryEntry& entry)
{
    std::u16string units;
    for (int i = 0; i < 13; ++i) {
        const char16_t unit = entry.longNameUnit(i);
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return units;
}

std::string extractLongNamePart(const FATDirectoryEntry& entry)
{
    return Utils::wideToUtf8(extractLongNameUnits(entry));
}

std::string shortNameText(const FATDirectoryEntry& entry)
{
    const auto part = [&entry](int from, int count) {
        std::string text(reinterpret_cast<const char*>(entry.bytes.data()) + from, static_cast<std::size_t>(count));
        return Utils::trim(text);
    };
    std::string raw = part(0, 8);
    const std::string extension = part(8, 3);
    if (!extension.empty())
        raw += "." + extension;
    bool lostFirst = false;
    if (!raw.empty()) {
        if (static_cast<std::uint8_t>(raw[0]) == FATDirectoryEntry::kEscapedE5)
            raw[0] = static_cast<char>(FATDirectoryEntry::kDeletedMark);
        else if (static_cast<std::uint8_t>(raw[0]) == FATDirectoryEntry::kDeletedMark)
            lostFirst = true;
    }
    std::u16string wide;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(raw[i]);
        if (i == 0 && lostFirst)
            wide.push_back(u'?');
        else if (byte >= 0x80)
            wide.push_back(kFATCodePage437High[byte - 0x80u]);
        else
            wide.push_back(static_cast<char16_t>(byte));
    }
    return Utils::wideToUtf8(wide);
}

} // namespace FileSystems
