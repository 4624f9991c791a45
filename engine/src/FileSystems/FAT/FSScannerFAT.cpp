#include "engine/src/FileSystems/FAT/FSScannerFAT.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace FileSystems {

namespace {

constexpr const char* kLogTag = "FSScannerFAT";

// Why a volume's files cannot be vouched for.
constexpr const char* kDoubtGeometry =
    "no folder lies where the volume's geometry puts it: its cluster size or data start may be wrong";
constexpr const char* kDoubtRoot =
    "the root directory region holds sectors that are no root directory's: the data area is not where the boot sector puts it";

using Utils::saturatingAdd;
using Utils::saturatingMultiply;

bool isFATKind(EFileSystemKind kind)
{
    return kind == fsFAT12 || kind == fsFAT16 || kind == fsFAT32;
}

// The first letter of a short name made for a long one: the long name's first character that
// is no dot or blank, in capitals; one a short name cannot hold (a character outside ASCII,
// or + , ; = [ ]) becomes "_".
std::uint8_t shortNameLetterFor(const std::string& longName)
{
    const std::size_t at = longName.find_first_not_of(". ");
    if (at == std::string::npos)
        return 0;
    const auto c = static_cast<std::uint8_t>(longName[at]);
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint8_t>(c - 'a' + 'A');
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
    if (kept)
        return c;
    return '_';
}

// A live short entry whose long name is whole but whose checksum does not fit it: where the
// checksum fits with the first letter a short name made for that long name takes, only that
// letter changed (damage, or an entry read with its lost first letter as "_"). The entry
// with that letter; nullopt otherwise.
std::optional<FATDirectoryEntry> withLongNamesFirstLetter(const FATDirectoryEntry& entry, const LongNameAssembler& names)
{
    if (names.name.empty() || names.sequence != 1 || entry.isDeleted() || names.checksum == entry.shortNameChecksum())
        return std::nullopt;
    const std::uint8_t letter = shortNameLetterFor(names.name);
    if (letter == 0 || letter == entry.bytes[0])
        return std::nullopt;
    FATDirectoryEntry named = entry;
    named.bytes[0] = letter;
    if (names.checksum != named.shortNameChecksum())
        return std::nullopt;
    return named;
}

// The short name as Windows shows it: bits 3 and 4 of byte 12 ask for the base name and the
// extension in lower case (names like "readme.txt" are stored so, without a long name).
std::string shownShortName(const FATDirectoryEntry& entry)
{
    std::string text = shortNameText(entry);
    const std::uint8_t flags = entry.reserved();
    if ((flags & 0x18u) == 0 || text == "." || text == "..")
        return text;
    const std::size_t dot = text.find('.');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool inBase = dot == std::string::npos || i < dot;
        const bool lower = inBase ? (flags & 0x08u) != 0 : (i > dot && (flags & 0x10u) != 0);
        if (lower && text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
    return text;
}

bool isDotName(const std::string& name)
{
    return name == "." || name == "..";
}

// The name of a folder whose entries were found in a directory cluster that nothing links
// to: their own folder is unknown. It names the cluster's byte offset in the volume.
std::string lostFolderName(std::uint64_t offset)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(offset));
    return std::string("lost-folder-") + hex;
}

// True when object lies in the subtree of top (or is top).
bool isInside(const VolumeObjectImpl* object, const VolumeObjectImpl* top)
{
    for (const VolumeObjectImpl* p = object; p; p = p->parent)
        if (p == top)
            return true;
    return false;
}

} // namespace

FSScannerFAT::FSScannerFAT(Utils::DataView& volumeView, const FSScannerOptions& options, const FileSystemInfo& layout)
    : FSScanner(volumeView, options, layout), m_fat(*this, FSScanner::layout), m_geometry(m_fat)
{
    reset();
}

FSScannerFAT::~FSScannerFAT()
{
    // The objects still held uncount themselves in the volume, which outlives the scanner.
    directories.clear();
}

void FSScannerFAT::reset()
{
    rootStart = rootLength = 0;
    toVisit.clear();
    visited.clear();
    rootDone = false;
    directories.clear();
    m_referenced.clear();
    m_guessed.clear();
    m_proof.clear();
    m_geometry.clear();
    m_liveLinks.clear();
    m_mendedLinks.clear();
    m_wrongDotClusters.clear();
    m_continuations.clear();
    m_cutDirectories = 0;
    m_damagedSectors = 0;
    m_readingLostFolder = false;
    m_pastEndMark = false;
    m_lostFoldersLookedForFrom = kNone;
}

std::uint64_t FSScannerFAT::volumeEnd(std::uint64_t sector)
{
    return std::max(m_fat.sectors(), saturatingAdd(sector, 1));
}

bool FSScannerFAT::summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid)
{
    return m_fat.summarize(sector, kind, m_summary, skipInvalid);
}

Utils::Result FSScannerFAT::prepare()
{
    reset();
    next = 0;
    m_fat.reset();
    const std::uint64_t sectors = m_fat.sectors();
    if (options.useLayoutSectorRanges) {
        toVisit = layout.SR;
    } else if (options.scanDataArea) {
        if (m_fat.sectorsPerCluster() != 0 && layout.relativeDataSector < sectors)
            toVisit.add(Extent{layout.relativeDataSector, sectors - layout.relativeDataSector});
    }
    if (layout.kind == fsFAT32) {
        // The root directory is read whatever else is visited.
        const std::uint64_t root = m_fat.clusterToSector(layout.fat32.rootDirectoryCluster);
        if (root != kNone)
            toVisit.add(Extent::clamped(root, m_fat.sectorsPerCluster()));
    }
    // A layout rebuilt without boot sector and FATs starts at its root region (offset 0).
    if ((layout.kind == fsFAT12 || layout.kind == fsFAT16) && layout.fat.lengthOfRootDirectory != 0) {
        rootStart = layout.fat.offsetOfRootDirectory / kSectorBytes;
        rootLength = std::min<std::uint64_t>(layout.fat.lengthOfRootDirectory / kSectorBytes, kMaxDirectorySectors);
    }
    rootDone = rootLength == 0;
    return Utils::resOK;
}

Utils::Result FSScannerFAT::nextPosition(std::uint64_t v)
{
    if (!isFATKind(layout.kind)) {
        next = volumeEnd(v);
        return Utils::resOK;
    }
    if (v < layout.relativeDataSector) {
        const std::uint32_t copies = m_fat.copiesToLoad();
        if (m_fat.copiesLoaded() < copies && v >= m_fat.fatStart(m_fat.copiesLoaded())) {
            const std::uint64_t start = m_fat.fatStart(m_fat.copiesLoaded());
            m_fat.loadCopy(m_fat.copiesLoaded());
            next = saturatingAdd(start, m_fat.fatSectors());
            return Utils::resOK;
        }
        if (!rootDone && v >= rootStart) {
            processRootDirectory();
            rootDone = true;
            next = saturatingAdd(rootStart, rootLength);
            return Utils::resOK;
        }
        // Nothing else lies in the reserved and FAT area: on to whatever comes first.
        std::uint64_t target = layout.relativeDataSector;
        if (m_fat.copiesLoaded() < copies)
            target = std::min(target, m_fat.fatStart(m_fat.copiesLoaded()));
        if (!rootDone)
            target = std::min(target, rootStart);
        next = std::max(target, saturatingAdd(v, 1));
        return Utils::resOK;
    }

    std::uint64_t u = toVisit.nextCovered(0);
    while (u != ExtentSet::kNone && u <= v) {
        processCluster(u);
        u = toVisit.nextCovered(0);
    }
    next = u == ExtentSet::kNone ? volumeEnd(v) : u;
    return Utils::resOK;
}

void FSScannerFAT::judgeGeometry()
{
    const std::uint32_t contradicted = m_geometry.contradictions(m_liveLinks);
    m_liveLinks.clear();
    if (contradicted == 0 || !volume)
        return;
    KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << layout.start << ": " << contradicted
                                   << " of its directory links and FAT copies contradict its geometry, none confirms it";
    volume->geometryContradicted = true;
    if (!volume->doubt)
        volume->doubt = kDoubtGeometry;
}

void FSScannerFAT::processRootDirectory()
{
    const Extent region = Extent::clamped(rootStart, rootLength);
    toVisit.subtract(region);
    visited.add(region);
    FATGeometryJudge::RootRegion& seen = m_geometry.rootRegion();
    std::vector<FATDirectoryEntry> entries;
    std::vector<std::uint8_t> flags;
    m_pastEndMark = false;
    std::uint32_t garbled = 0;
    std::uint32_t holdingEntries = 0;
    bool firstSectorEmpty = false;
    // The region is the root directory whatever its sectors hold: a bad entry costs only
    // itself, and a sector that cannot be read ends the region without losing the ones before.
    for (std::uint64_t s = region.offset; s < region.end(); ++s) {
        FATSectorKind kind = fskNotDirectory;
        if (!summarize(s, kind, true))
            break;
        firstSectorEmpty = firstSectorEmpty || (s == region.offset && kind == fskEmpty);
        // A subdirectory's first sector ("." and "..") is no sector of the root either. Past
        // the root's end mark the region holds nothing the directory still uses: a sector
        // there that holds no entries may be one gone bad, or the region may run on into the
        // data area (see finish).
        const bool stray = kind == fskNotDirectory && m_pastEndMark;
        if (stray)
            ++seen.straySectors;
        else if (kind == fskNotDirectory)
            ++garbled;
        seen.contradicted = seen.contradicted || kind == fskSubdirectoryStart;
        // Whether the region's last sector is one of those: a region that runs on into the
        // data area ends in it.
        seen.strayTail = stray;
        if (kind != fskNotDirectory && kind != fskEmpty) {
            takeSectorEntries(s, entries, flags);
            ++holdingEntries;
        }
    }
    // A sector that holds no entries before the end mark lost its entries (they are gone with
    // it, the other sectors' stay good); a region where such sectors outnumber those that
    // hold entries may be no root directory's (see finish).
    seen.entrySectors = holdingEntries;
    seen.garbled = garbled != 0 && garbled > holdingEntries;
    if (garbled != 0)
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << layout.start << ": " << garbled
                                       << " sectors of the root directory hold no entries; the entries they held are lost";
    // A root whose first sector holds nothing while the FAT shows clusters in use lost the
    // entries of its first sector: the folders they named are looked for too.
    if (garbled != 0 || (firstSectorEmpty && !m_fat.copies().isFree(2)))
        lookForLostFolders();
    buildDirectory(rootStart, entries, flags);
}

void FSScannerFAT::takeSectorEntries(std::uint64_t sector, std::vector<FATDirectoryEntry>& entries,
                                     std::vector<std::uint8_t>& flags)
{
    const std::size_t from = entries.size();
    entries.insert(entries.end(), m_summary.entries.begin(), m_summary.entries.end());
    // A long name's part names no file: its damage costs that file's long name (where the
    // part was left out), not the entries of the sector, which stay as beside one mended entry.
    const std::uint16_t damagedEntries =
        m_summary.damagedSlots & static_cast<std::uint16_t>(~m_summary.damagedNameParts);
    const bool hit = damagedEntries != 0;
    const bool nameHit = m_summary.damagedNameParts != 0;
    // Damage to a sector breaks rules in most of its slots. One slot broken, in one place
    // (the entry was read mended), and the others whole: what changed that entry touched it
    // alone, and only it is in doubt.
    const bool oneEntryHit = std::popcount(damagedEntries) == 1 && std::popcount(m_summary.mendedEntries) == 1;
    // Entries after the directory's end mark, in this sector or an earlier one, are leftovers
    // of entries the directory no longer holds. The mark counts where it ends entries: a
    // sector without any (a misplaced region's first, or a directory's cleared tail) tells
    // nothing of the entries that follow it.
    for (std::size_t i = 0; i < m_summary.entries.size(); ++i) {
        const bool stale = m_pastEndMark || (m_summary.endMark >= 0 && i >= static_cast<std::size_t>(m_summary.endMark));
        const bool mended = (m_summary.mendedEntries & (1u << i)) != 0;
        if (mended && m_summary.clearedSizes[i] != 0)
            readSizedFolderEntry(entries[from + i], m_summary.clearedSizes[i]);
        const bool inDoubt = hit && (!oneEntryHit || mended);
        const bool beside = (hit && oneEntryHit && !mended) || (!hit && nameHit);
        flags.push_back(static_cast<std::uint8_t>((inDoubt ? kEntryInDamagedSector : 0) |
                                                  (stale ? kEntryPastEndMark : 0) | (mended ? kEntryMended : 0) |
                                                  (beside ? kEntryBesideMended : 0)));
    }
    m_pastEndMark = m_pastEndMark || (m_summary.endMark >= 0 && !m_summary.entries.empty());
    if (!hit && nameHit)
        KV_LOG(kLogTag, Log::kWarning)
            << "Directory sector " << sector << ": " << std::popcount(m_summary.damagedNameParts)
            << " damaged long-name parts; a name whose part was left out is read as its short name";
    if (!hit)
        return;
    ++m_damagedSectors;
    KV_LOG(kLogTag, Log::kWarning) << "Directory sector " << sector << ": " << std::popcount(m_summary.damagedSlots)
                                   << " damaged entries, " << std::popcount(m_summary.mendedEntries)
                                   << " of them read mended, the others left out; "
                                   << (oneEntryHit ? "the file named there is in doubt"
                                                   : "the files named there are in doubt");
}

void FSScannerFAT::readSizedFolderEntry(FATDirectoryEntry& entry, std::uint32_t size)
{
    const std::uint32_t cluster = m_fat.entryCluster(entry);
    const std::uint64_t first = cluster < 2 ? kNone : m_fat.clusterToSector(cluster);
    const std::uint8_t* data = first == kNone ? nullptr : m_fat.readSector(first);
    // Where nothing can be read, the entry stays the folder it shows.
    if (!data)
        return;
    FATDirectoryEntry slots[16];
    std::memcpy(slots, data, sizeof(slots));
    FATSectorSummary summary;
    const FATSectorKind kind = analyzeFATDirectorySector(summary, slots, true);
    if (kind != fskNotDirectory && kind != fskEmpty)
        return;
    // A folder whose first sector went bad too still shows entries past it.
    if (m_fat.folderGoesOnPast(first))
        return;
    // A size the damage wrote into a folder's entry fits its chain seldom: a file's own size
    // fits the chain the FAT copies agree on to the cluster.
    std::deque<std::uint32_t> chain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const FATCopyJudge::Verdict verdict = m_fat.copies().resolveChain(cluster, size, false, chain, walk);
    const bool agreed = verdict == FATCopyJudge::Verdict::Agreed || verdict == FATCopyJudge::Verdict::Resolved;
    if (!agreed || walk.first != fcsEndOfChain || walk.second != fclExact)
        return;
    // No directory entries where it leads, and a chain its size fits: a file's entry whose
    // folder bit was set.
    entry.bytes[11] = static_cast<std::uint8_t>(entry.bytes[11] & ~FATDirectoryEntry::kAttributeDirectory);
    for (int b = 0; b < 4; ++b)
        entry.bytes[static_cast<std::size_t>(28 + b)] = static_cast<std::uint8_t>(size >> (8 * b));
}

void FSScannerFAT::processCluster(std::uint64_t u)
{
    DirectoryStart start;
    if (!examineCluster(u, start) || !acceptDirectoryStart(u, start))
        return;
    const bool chained = followDirectoryChain(start.cluster);
    std::uint64_t clustersWithEntries = 0;
    m_lastSectorFull = false;
    m_folderSectorLost = start.firstSectorLost;
    readDirectoryClusters(u, start, chained, clustersWithEntries);
    // A sector of the folder that lost its entries lost those of its subfolders too: they are
    // looked for.
    if (m_folderSectorLost && !start.lost)
        lookForLostFolders();
    const std::size_t before = directories.size();
    keepDirectory(u, start, clustersWithEntries);
    // Read without a chain and ending in a full sector, a directory may go on elsewhere.
    if (!chained && directories.size() != before && start.cluster != kNone) {
        const std::uint64_t last = start.cluster + std::max<std::uint64_t>(clustersWithEntries, 1) - 1;
        m_continuations.note(*directories.back(), start.cluster, last, m_lastSectorFull, start.lost,
                             m_directoryEntries);
        // A folder the card still lists whose entries fill the last sector read goes on: its
        // FAT words are lost, and the clusters it took as it grew lie after the files that
        // filled it. They are looked for even where the data area is not read for folders.
        const bool live = start.fat32Root || m_liveLinks.count(u) != 0 || m_mendedLinks.count(u) != 0;
        if (m_lastSectorFull && live && !start.lost)
            lookForLostFoldersFrom(last + 1);
    }
}

void FSScannerFAT::lookForLostFolders()
{
    lookForLostFoldersFrom(2);
}

void FSScannerFAT::lookForLostFoldersFrom(std::uint64_t cluster)
{
    const std::uint64_t from = m_fat.clusterToSector(cluster);
    const std::uint64_t to = std::min(m_lostFoldersLookedForFrom, m_fat.sectors());
    if (options.scanDataArea || from == kNone || from >= to)
        return;
    // Every cluster not yet read, from there to where an earlier look began.
    ExtentSet onward;
    onward.add(Extent{from, to - from});
    for (const Extent& read : visited)
        onward.subtract(read);
    for (const Extent& unread : onward)
        toVisit.add(unread);
    m_lostFoldersLookedForFrom = from;
}

void FSScannerFAT::joinLostFolders()
{
    std::unordered_set<const VolumeObjectImpl*> alive;
    for (const auto& directory : directories)
        if (directory)
            alive.insert(directory.get());
    const FolderContinuations::Outcome outcome = m_continuations.join(
        alive, [](VolumeObjectImpl& object, const FATDirectoryEntry& entry, const LongNameAssembler& names) {
            nameObject(object, entry, names);
        });
    const std::unordered_set<const VolumeObjectImpl*>& joined = outcome.joined;
    for (const VolumeObjectImpl* folder : joined)
        KV_LOG(kLogTag, Log::kDebug) << "Lost folder at " << folder->dataOffset << " continues a folder";
    for (const VolumeObjectImpl* folder : outcome.keptApart)
        KV_LOG(kLogTag, Log::kWarning) << "Lost folder at " << folder->dataOffset
                                       << " could continue more than one folder: kept apart as " << folder->name;
    if (joined.empty())
        return;
    m_guessed.forgetLostFolders(joined);
    std::erase_if(directories, [&](const auto& directory) { return joined.count(directory.get()) != 0; });
}

bool FSScannerFAT::examineCluster(std::uint64_t u, DirectoryStart& start)
{
    const Extent first = Extent::clamped(u, std::max<std::uint64_t>(m_fat.sectorsPerCluster(), 1));
    // Taken off the list whatever follows, so that every queued cluster is handled once.
    toVisit.subtract(first);
    start.cluster = m_fat.sectorToCluster(u);
    start.fat32Root = start.cluster != kNone && layout.kind == fsFAT32 &&
                      start.cluster == layout.fat32.rootDirectoryCluster;
    // The root cluster and the clusters directory entries point at are directories: there a
    // bad entry costs only itself. Elsewhere one bad entry shows the sector is none.
    start.known = start.fat32Root || m_referenced.count(u) != 0;
    if (!summarize(u, start.kind, start.known))
        return false;
    visited.add(first);
    if (start.cluster == kNone)
        return false;
    if (start.kind != fskNotDirectory && start.kind != fskEmpty)
        return true;
    // A live entry leads here (or the FAT32 root lies here), so a folder begins here: a first
    // sector gone bad (zeroed, or bytes of no meaning) costs the entries it held, not those of
    // the folder's other sectors.
    start.firstSectorLost =
        start.known && (start.fat32Root || m_liveLinks.count(u) != 0 || m_mendedLinks.count(u) != 0);
    if (start.firstSectorLost)
        KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << u << ": its first sector holds no entries; "
                                       << "its other sectors are read where the entry leading to it says";
    return start.firstSectorLost;
}

bool FSScannerFAT::acceptDirectoryStart(std::uint64_t u, DirectoryStart& start)
{
    const std::uint64_t c = start.cluster;
    if (start.firstSectorLost)
        return true;
    if (m_summary.dotIndex == -1) {
        // A "." that damage destroyed: the live entry that leads here says where the folder is.
        if (start.known && (m_summary.damagedSlots & 1u) != 0 && m_liveLinks.count(u) != 0) {
            KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << u
                                           << ": its \".\" entry is damaged; read where the entry leading to it says";
            return true;
        }
        // A FAT32 root directory has no "." entry, and no label when the volume has none.
        // A later cluster of a directory that no FAT chain reaches (the FAT is lost, shows the
        // cluster free: the directory was deleted, or leaves links undecided, so that a
        // folder's chain through them is followed by none) is read by no directory: its
        // entries are kept in a lost folder, joined to the folder it continues where it shows.
        const bool anyway = options.acceptDirectoriesWithoutDot || start.fat32Root;
        start.lost = start.kind == fskDirectory && !anyway &&
                     (m_fat.copies().isFree(static_cast<std::uint32_t>(c)) || m_fat.linksLeftUndecided());
        return start.kind == fskRootStart || anyway || start.lost;
    }
    const std::uint32_t dot = m_fat.entryCluster(m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)]);
    if (dot == c)
        return true;
    // A "." that names another cluster: the live entry that leads here, with its FAT chain,
    // says where the folder is. Anything else with a wrong "." is no folder, unless damage
    // took its "..".
    if (start.kind != fskSubdirectoryStart && (m_summary.damagedSlots & 2u) == 0)
        return false;
    if (m_liveLinks.count(u) == 0) {
        m_wrongDotClusters.insert(u);
        return false;
    }
    KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << u << ": its \".\" names cluster " << dot
                                   << ", not its own " << c << "; read where the entry leading to it says";
    return true;
}

bool FSScannerFAT::followDirectoryChain(std::uint64_t cluster)
{
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    // A chain that comes back on itself is followed up to the cluster it would repeat. Where
    // the FAT copies dispute the chain, it is not followed: a wrong entry would lead into
    // another directory's clusters, whose entries would be taken as this one's.
    const FATCopyJudge::Verdict verdict =
        m_fat.copies().resolveChain(static_cast<std::uint32_t>(cluster), 0, true, m_chain, walk);
    const bool agreed = verdict == FATCopyJudge::Verdict::Agreed || verdict == FATCopyJudge::Verdict::Resolved;
    // A chain whose links lead on until a free entry: the FAT sector that held the rest was
    // lost. The clusters it reaches are the directory's, and it may go on in the clusters
    // right after the last of them.
    m_chainEndsLost = agreed && walk.first == fcsFreeEntry && m_chain.size() > 1;
    const bool chained =
        agreed && (walk.first == fcsEndOfChain || walk.first == fcsLoop || m_chainEndsLost) && !m_chain.empty();
    if (!chained)
        m_chain.clear();
    return chained;
}

void FSScannerFAT::notePastMediumEnd(const std::deque<std::uint32_t>& chain, std::size_t from)
{
    if (!volume)
        return;
    for (std::size_t i = from; i < chain.size(); ++i) {
        const std::uint64_t sector = m_fat.clusterToSector(chain[i]);
        if (sector != kNone && sector >= m_fat.sectors())
            volume->foldersPastMediumEnd.add(Extent::clamped(sector, m_fat.sectorsPerCluster()));
    }
}

void FSScannerFAT::noteFolderPastMediumEnd(std::uint32_t firstCluster)
{
    // Its first cluster is the folder's, as the entry says; the rest where the FAT copies
    // agree on its chain.
    std::deque<std::uint32_t> chain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const FATCopyJudge::Verdict verdict = m_fat.copies().resolveChain(firstCluster, 0, true, chain, walk);
    const bool agreed = verdict == FATCopyJudge::Verdict::Agreed || verdict == FATCopyJudge::Verdict::Resolved;
    if (!agreed || walk.first != fcsEndOfChain || chain.empty() || chain.front() != firstCluster)
        chain.assign(1, firstCluster);
    notePastMediumEnd(chain, 0);
}

void FSScannerFAT::readDirectoryClusters(std::uint64_t u, const DirectoryStart& start, bool chained,
                                         std::uint64_t& clustersWithEntries)
{
    std::vector<FATDirectoryEntry>& entries = m_directoryEntries;
    entries.clear();
    m_directoryFlags.clear();
    m_pastEndMark = false;
    std::uint64_t sectorsRead = 0;
    for (std::uint64_t index = 0;; ++index) {
        std::uint64_t cluster = 0;
        // Past a chain whose end was lost, the clusters that follow are read as they are
        // without a chain: while they read as the directory's middle sectors.
        const bool pastChain = chained && index >= m_chain.size();
        if (pastChain) {
            if (!m_chainEndsLost)
                break;
            cluster = std::uint64_t{m_chain.back()} + (index - m_chain.size() + 1);
            // One the FAT gives to a chain is another file's or folder's.
            if (cluster > UINT32_MAX || !m_fat.copies().isFree(static_cast<std::uint32_t>(cluster)))
                break;
        } else if (chained) {
            cluster = m_chain[index];
        } else {
            cluster = start.cluster + index;
        }
        const std::uint64_t first = m_fat.clusterToSector(cluster);
        if (first == kNone)
            break;
        // The medium ends before the volume (an image copied short): the rest of the chain
        // that lies past its end is the directory's, and unreadable.
        if (chained && !pastChain && first >= m_fat.sectors()) {
            notePastMediumEnd(m_chain, index);
            break;
        }
        const ClusterRead read =
            readDirectoryCluster(u, first, index == 0 && start.known, chained && !pastChain, sectorsRead);
        if (read == ClusterRead::Stop)
            break;
        // A lost folder is one run of clusters that hold entries: what follows an empty
        // cluster is not known to be its.
        if (start.lost && m_clusterEntries.empty())
            break;
        entries.insert(entries.end(), m_clusterEntries.begin(), m_clusterEntries.end());
        m_directoryFlags.insert(m_directoryFlags.end(), m_clusterFlags.begin(), m_clusterFlags.end());
        const Extent sectors{first, m_fat.sectorsPerCluster()};
        toVisit.subtract(sectors);
        visited.add(sectors);
        // Read without a chain, a directory goes on over empty clusters: only those that
        // hold entries are known to be a directory's.
        if (!m_clusterEntries.empty()) {
            clustersWithEntries = index + 1;
            if (!start.lost)
                m_guessed.addDirectoryCluster(cluster, true);
        }
        if (read == ClusterRead::Ended)
            break;
    }
}

FSScannerFAT::ClusterRead FSScannerFAT::readDirectoryCluster(std::uint64_t u, std::uint64_t first, bool firstKnown,
                                                             bool chained, std::uint64_t& sectorsRead)
{
    m_clusterEntries.clear();
    m_clusterFlags.clear();
    // Along the FAT chain, and in the cluster an entry leads to, every sector is the
    // directory's: bad entries are skipped.
    const bool lenient = chained || firstKnown;
    // In the cluster an entry leads to, a sector without entries may be one gone bad: the
    // directory ends there only when no later sector of the cluster holds entries.
    bool endedAtEmptySector = false;
    for (std::uint64_t j = 0; j < m_fat.sectorsPerCluster(); ++j) {
        FATSectorKind kind = fskNotDirectory;
        if (!summarize(first + j, kind, lenient))
            return ClusterRead::Stop;
        // Where every sector is the directory's, a label entry beside no "." is one odd entry,
        // not the start of another directory.
        const bool startsDirectory =
            kind == fskSubdirectoryStart || (kind == fskRootStart && (!lenient || m_summary.dotIndex >= 0));
        if (sectorsRead >= kMaxDirectorySectors) {
            // The format's limit is reached while entries go on: they are not read, and the
            // scan says so.
            if (kind != fskNotDirectory && kind != fskEmpty && !startsDirectory) {
                ++m_cutDirectories;
                KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << u << " holds more than 65536 entries;"
                                               << " the entries past that are not read";
            }
            return ClusterRead::Stop;
        }
        ++sectorsRead;
        // Another directory begins.
        if (startsDirectory && first + j != u)
            return ClusterRead::Stop;
        if (kind == fskNotDirectory) {
            if (!lenient)
                return ClusterRead::Stop;
            m_folderSectorLost = m_folderSectorLost || !m_pastEndMark;
            continue;
        }
        // Without a chain, a sector without entries ends the directory after its cluster:
        // entries fill a directory in order, and the clusters read on past its end may be
        // another folder's.
        if (kind == fskEmpty && !chained) {
            if (!firstKnown)
                return ClusterRead::Ended;
            endedAtEmptySector = true;
            continue;
        }
        // A sector without entries before one that holds some lost them.
        m_folderSectorLost = m_folderSectorLost || (endedAtEmptySector && !m_pastEndMark);
        endedAtEmptySector = false;
        takeSectorEntries(first + j, m_clusterEntries, m_clusterFlags);
        m_lastSectorFull = m_summary.counts[fecEmpty] == 0;
    }
    return endedAtEmptySector ? ClusterRead::Ended : ClusterRead::Whole;
}

void FSScannerFAT::keepDirectory(std::uint64_t u, const DirectoryStart& start, std::uint64_t clustersWithEntries)
{
    const std::vector<FATDirectoryEntry>& entries = m_directoryEntries;
    if (start.lost) {
        // Nothing but its entries vouches for a lost folder: a file's bytes may pass for a
        // sector of long-name parts. One that names no file or folder is none.
        const bool namesSomething = std::any_of(entries.begin(), entries.end(), [](const FATDirectoryEntry& entry) {
            return entry.attributes() != FATDirectoryEntry::kAttributeLongName;
        });
        if (!namesSomething)
            return;
        m_guessed.addLostClusters(start.cluster, std::max<std::uint64_t>(clustersWithEntries, 1));
    }
    const std::size_t startsBefore = m_guessed.startCount();
    m_readingLostFolder = start.lost;
    buildDirectory(u, entries, m_directoryFlags);
    m_readingLostFolder = false;
    if (start.lost) {
        VolumeObjectImpl* directory = directories.back().get();
        directory->name = lostFolderName(directory->dataOffset);
        const std::uint64_t clusters = std::max<std::uint64_t>(clustersWithEntries, 1);
        m_guessed.addLostFolder(*directory, start.cluster, clusters, startsBefore, m_guessed.startCount());
    }
}

void FSScannerFAT::buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries,
                                  const std::vector<std::uint8_t>& flags)
{
    auto directory = std::make_unique<VolumeObjectImpl>(volume, true);
    const std::uint64_t offset = saturatingMultiply(sector, kSectorBytes);
    directory->dataOffset = offset;
    LongNameAssembler names;
    names.reset();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FATDirectoryEntry& entry = entries[i];
        const std::uint8_t attributes = entry.attributes();
        if (attributes == FATDirectoryEntry::kAttributeLongName) {
            names.addEntry(entry, 0);
            continue;
        }
        const std::uint8_t entryFlags = i < flags.size() ? flags[i] : 0;
        bool damaged = (entryFlags & kEntryInDamagedSector) != 0;
        if ((attributes & FATDirectoryEntry::kAttributeVolumeLabel) != 0) {
            // A volume's label names no cluster. An entry with the label bit that names the
            // clusters of a folder, or of a file and its size, is that folder's or file's entry
            // with a damaged attribute byte: one odd entry, the file in doubt.
            const bool folder = (attributes & FATDirectoryEntry::kAttributeDirectory) != 0;
            if (entry.firstCluster() == 0 || (!folder && entry.fileSize() == 0)) {
                names.reset();
                continue;
            }
            KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << sector << ": entry " << shortNameText(entry)
                                           << " shows the label bit but names clusters, as no label does;"
                                           << " read as a damaged entry";
            damaged = true;
            ++m_damagedSectors;
        }
        directory->addChild(createObject(entry, names, offset, damaged, (entryFlags & kEntryPastEndMark) != 0,
                                         (entryFlags & kEntryMended) != 0, (entryFlags & kEntryBesideMended) != 0));
        names.reset();
    }
    directories.push_back(std::move(directory));
}

void FSScannerFAT::nameObject(VolumeObjectImpl& object, const FATDirectoryEntry& entry,
                              const LongNameAssembler& names)
{
    // A live entry takes a long name only when the name is whole and made for it; a deleted
    // entry has lost the first byte the checksum was computed over, and so has a live one
    // whose first letter alone was changed.
    const std::optional<FATDirectoryEntry> restored = withLongNamesFirstLetter(entry, names);
    const std::string shortText = shownShortName(restored ? *restored : entry);
    const bool nameFits = !names.name.empty() &&
                          (entry.isDeleted() || restored ||
                           (names.sequence == 1 && names.checksum == entry.shortNameChecksum()));
    if (nameFits) {
        object.name = names.name;
        object.shortName = shortText;
    } else {
        object.name = shortText;
        object.shortName.clear();
    }
}

std::unique_ptr<VolumeObjectImpl> FSScannerFAT::createObject(const FATDirectoryEntry& entry,
                                                             const LongNameAssembler& names,
                                                             std::uint64_t containerOffset, bool damagedSector,
                                                             bool pastEndMark, bool mended, bool besideMended)
{
    const bool isDirectory = (entry.attributes() & FATDirectoryEntry::kAttributeDirectory) != 0;
    auto object = std::make_unique<VolumeObjectImpl>(volume, isDirectory);
    object->size = entry.fileSize();
    // An entry after its directory's end mark is no live one: what it names was let go.
    object->deleted = entry.isDeleted() || pastEndMark;
    object->score = object->deleted ? 0.5f : 1.0f;
    object->containerOffset = containerOffset;

    nameObject(*object, entry, names);

    const std::uint32_t firstCluster = m_fat.entryCluster(entry);
    if (firstCluster != entry.firstCluster()) {
        KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << containerOffset / kSectorBytes << ": entry "
                                       << object->name
                                       << " gives its first cluster a high word, which FAT12 and FAT16 keep 0;"
                                       << " the low word is taken and the entry is in doubt";
        damagedSector = true;
        ++m_damagedSectors;
    }
    if (firstCluster == 0)
        return object;
    const std::uint64_t sector = m_fat.clusterToSector(firstCluster);
    if (sector == kNone)
        return object;
    object->dataOffset = sector * kSectorBytes;
    if (!isDotName(object->name))
        m_guessed.addStart(firstCluster, !object->deleted);
    if (!isDirectory) {
        const FATExtentProof::Chain chain = buildRuns(*object, entry, firstCluster);
        FATExtentProof::Entry learned;
        learned.deleted = object->deleted;
        learned.inLostFolder = m_readingLostFolder;
        learned.damagedSector = damagedSector;
        learned.besideMended = besideMended;
        learned.onlyFirstLetterLost = mended && withLongNamesFirstLetter(entry, names).has_value();
        learned.pastEndMark = pastEndMark;
        m_proof.addFile(*object, chain, learned);
    } else if (!isDotName(object->name)) {
        const Extent cluster = Extent::clamped(sector, m_fat.sectorsPerCluster());
        // A live folder that begins past the end of the medium: no walk reaches it.
        if (!object->deleted && sector >= m_fat.sectors())
            noteFolderPastMediumEnd(firstCluster);
        m_referenced.insert(sector);
        if (!object->deleted && !mended)
            m_liveLinks.insert(sector);
        else if (!object->deleted)
            m_mendedLinks.insert(sector);
        // A cluster passed over for its wrong "." is read again now that an entry leads there.
        if (!visited.covers(cluster) || (!object->deleted && m_wrongDotClusters.erase(sector) != 0))
            toVisit.add(cluster);
    } else if (object->name == ".." && !visited.covers(Extent::clamped(sector, m_fat.sectorsPerCluster()))) {
        // A directory found by scanning leads to its parent.
        toVisit.add(Extent::clamped(sector, m_fat.sectorsPerCluster()));
    }
    return object;
}

FATExtentProof::Chain FSScannerFAT::buildRuns(VolumeObjectImpl& file, const FATDirectoryEntry& entry,
                                              std::uint32_t firstCluster)
{
    using Runs = FATExtentProof::Runs;
    FATExtentProof::Chain learned;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const bool anyTable = m_fat.copies().anyBelieved();
    using Verdict = FATCopyJudge::Verdict;
    Verdict verdict = m_fat.copies().resolveChain(firstCluster, entry.fileSize(), false, m_chain, walk);
    bool vouchedByCopies = m_fat.copies().copiesAgreeingOnLastChain() >= 2;
    // A live file whose copies walk alike every link its size needs, and dispute only the
    // word that should end it, where that word's sector went bad in each copy (a file of one
    // cluster needs no link): the clusters are vouched for, as where the copies agree.
    if (verdict == Verdict::Disputed && !file.deleted && !m_readingLostFolder && file.size != 0 &&
        m_fat.copies().agreedUpToALostLastWord(firstCluster, m_fat.clustersFor(file.size), m_chain)) {
        walk = {fcsEndOfChain, fclExact};
        verdict = Verdict::Agreed;
        vouchedByCopies = true;
    }
    learned.verdict = verdict;
    learned.status = walk.first;
    learned.length = walk.second;
    learned.vouchedByCopies = vouchedByCopies;
    const bool usable = verdict == Verdict::Agreed || verdict == Verdict::Resolved ||
                        (verdict == Verdict::Disputed && anyTable);
    if (!usable || m_chain.empty()) {
        // No FAT copy answers for this file: its run is guessed (see GuessedRuns), and the
        // proof weighs whether the volume's copies were there but too damaged to believe.
        learned.runs = Runs::Guessed;
        learned.noCopyBelieved = m_fat.copies().anyRejected() && !anyTable && file.size > layout.blockSize;
        m_guessed.addGuess(file, firstCluster, GuessedRuns::kNone);
        return learned;
    }
    if (walk.first == fcsStartFree) {
        // The first cluster is free, as deleting a file leaves it: the file can hold no more
        // than the free clusters that follow (the walk took as many as its size needs). A
        // live entry's chain begins in use: in a folder the FAT shows in use, a free first
        // cluster is a damaged entry's (or a damaged FAT's), and the guess may be another
        // file's bytes.
        learned.runs = Runs::StartFree;
        if (verdict != Verdict::Disputed && !file.deleted && !m_readingLostFolder && file.size != 0 &&
            m_fat.isFolderInUse(file.containerOffset)) {
            learned.liveStartInUsedFolder = true;
            KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << file.containerOffset / kSectorBytes
                                           << ": live entry " << file.name << " names cluster " << firstCluster
                                           << " as its first, which the FAT shows free; the file is in doubt";
        }
        m_guessed.addGuess(file, firstCluster, m_chain.size());
        return learned;
    }
    // The chain is followed as far as it goes; a size it cannot hold is not believed, so
    // the file comes out cut. The chains of live files weigh the cluster size (see
    // judgeGeometry).
    learned.runs = Runs::Chained;
    const bool proven = walk.first == fcsEndOfChain && (verdict == Verdict::Agreed || verdict == Verdict::Resolved);
    if (!file.deleted && !m_readingLostFolder && proven)
        m_geometry.addLiveChain({file.size, m_chain.size()});
    for (std::uint32_t cluster : m_chain) {
        const std::uint64_t sector = m_fat.clusterToSector(cluster);
        if (sector == kNone)
            break;
        m_fat.addRun(file, sector * kSectorBytes, layout.blockSize, proven && !file.deleted);
    }
    return learned;
}

void FSScannerFAT::dropCopiedLostFolders()
{
    const std::unordered_set<const VolumeObjectImpl*> dropped = m_guessed.dropCopiedLostFolders();
    if (dropped.empty())
        return;
    m_proof.forgetFilesOf(dropped);
    std::erase_if(directories, [&](const auto& directory) { return dropped.count(directory.get()) != 0; });
}

std::uint64_t FSScannerFAT::parentPosition(const VolumeObjectImpl& directory) const
{
    for (const auto& child : directory.children) {
        if (child->name != "..")
            continue;
        if (child->dataOffset != 0)
            return child->dataOffset;
        // A ".." of cluster 0 names the root.
        if (rootLength != 0)
            return rootStart * kSectorBytes;
        const std::uint64_t root = layout.kind == fsFAT32 ? m_fat.clusterToSector(layout.fat32.rootDirectoryCluster) : kNone;
        return root == kNone ? kNone : root * kSectorBytes;
    }
    return kNone;
}

bool FSScannerFAT::isRootPosition(std::uint64_t offset) const
{
    if (rootLength != 0 && offset == rootStart * kSectorBytes)
        return true;
    if (layout.kind == fsFAT32) {
        const std::uint64_t root = m_fat.clusterToSector(layout.fat32.rootDirectoryCluster);
        return root != kNone && offset == root * kSectorBytes;
    }
    return false;
}

Utils::Result FSScannerFAT::finish()
{
    judgeGeometry();
    dropCopiedLostFolders();
    joinLostFolders();
    m_proof.prove(m_fat, m_guessed, directories, m_damagedSectors, layout.start);
    const bool rootContradicted = m_geometry.rootRegionContradicts(directories);
    if (volume) {
        if (rootContradicted) {
            volume->doubt = kDoubtRoot;
            volume->geometryContradicted = true;
        }
        volume->cutDirectories = m_cutDirectories;
    }
    std::unordered_map<std::uint64_t, VolumeObjectImpl*> byPosition;
    std::map<std::uint64_t, std::vector<VolumeObjectImpl*>> claims;
    for (const auto& directory : directories) {
        byPosition.emplace(directory->dataOffset, directory.get());
        for (const auto& child : directory->children) {
            // No entry claims the root directory: it has no parent.
            if (child->isDirectory && !isDotName(child->name) && child->dataOffset != 0 &&
                !isRootPosition(child->dataOffset))
                claims[child->dataOffset].push_back(child.get());
        }
    }

    for (auto& slot : directories) {
        VolumeObjectImpl* directory = slot.get();
        VolumeObjectImpl* owner = nullptr;
        auto claim = claims.find(directory->dataOffset);
        if (claim != claims.end()) {
            // The claim with the highest score owns the directory; of equals, one that lies in
            // the folder the directory's ".." names (an entry elsewhere that names it too makes
            // a loop of folders, which costs that entry, not the tree), else the last met. An
            // entry inside the directory's own subtree cannot own it: that would make a loop.
            std::vector<VolumeObjectImpl*> candidates;
            for (VolumeObjectImpl* candidate : claim->second)
                if (!isInside(candidate, directory))
                    candidates.push_back(candidate);
            claims.erase(claim);
            const std::uint64_t parentAt = parentPosition(*directory);
            const auto inParent = [parentAt](const VolumeObjectImpl* candidate) {
                return parentAt != kNone && candidate->parent && candidate->parent->dataOffset == parentAt;
            };
            for (VolumeObjectImpl* candidate : candidates)
                if (!owner || candidate->score > owner->score ||
                    (candidate->score == owner->score && inParent(candidate) >= inParent(owner)))
                    owner = candidate;
            for (VolumeObjectImpl* candidate : candidates)
                if (candidate != owner)
                    candidate->duplicateOf = owner;
        }
        if (owner) {
            owner->adoptChildren(*directory);
            byPosition[directory->dataOffset] = owner;
            slot.reset();
        } else if (volume && !volume->root && isRootPosition(directory->dataOffset)) {
            volume->root = std::move(slot);
        }
    }

    for (auto& slot : directories) {
        if (!slot)
            continue;
        VolumeObjectImpl* directory = slot.get();
        directory->deleted = true;
        VolumeObjectImpl* parent = nullptr;
        for (const auto& child : directory->children) {
            if (child->name != "..")
                continue;
            if (child->dataOffset != 0) {
                auto found = byPosition.find(child->dataOffset);
                if (found != byPosition.end() && !isInside(found->second, directory))
                    parent = found->second;
            }
            break;
        }
        if (parent) {
            directory->containerOffset = parent->dataOffset;
            parent->addChild(std::move(slot));
        } else if (volume) {
            volume->addDetachedDirectory(std::move(slot));
        }
    }
    directories.clear();
    if (volume)
        volume->dump();
    return Utils::resOK;
}

} // namespace FileSystems
