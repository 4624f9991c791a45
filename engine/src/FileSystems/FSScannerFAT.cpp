#include "engine/src/FileSystems/FSScannerFAT.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace FileSystems {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kLogTag = "FSScannerFAT";

// Why a file's bytes cannot be vouched for.
constexpr const char* kDoubtLoop = "its cluster chain loops";
constexpr const char* kDoubtTaken = "it is deleted and its clusters now belong to another file";
constexpr const char* kDoubtLostTaken =
    "its folder was found in a cluster the FAT shows free, and its clusters now belong to another file";
constexpr const char* kDoubtShared = "another entry's data start at the same cluster";
constexpr const char* kDoubtLostInData =
    "its folder was found only in a cluster that another file's data seem to cover: the folder may be that file's bytes";
constexpr const char* kDoubtNoFAT = "no copy of the FAT could be believed: its clusters are guessed to lie in one run";
constexpr const char* kDoubtCopies = "the copies of the FAT disagree on its clusters";
constexpr const char* kDoubtChainSize = "its cluster chain does not end where its size says";
constexpr const char* kDoubtCrossLinked = "another file's cluster chain runs through its clusters";
constexpr const char* kDoubtRoot =
    "the root directory region holds sectors that are no directory: the data area is not where the boot sector puts it";

using Utils::saturatingAdd;
using Utils::saturatingMultiply;

bool isFATKind(EFileSystemKind kind)
{
    return kind == fsFAT12 || kind == fsFAT16 || kind == fsFAT32;
}

// The checksum a long name's entries carry of their short entry's 11 name bytes.
std::uint8_t shortNameChecksum(const FATDirectoryEntry& entry)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1u) << 7) + (sum >> 1) + entry.bytes[static_cast<std::size_t>(i)]);
    return sum;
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
    : FSScanner(volumeView, options, layout)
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
    fatTables.clear();
    doubtedFATTables.clear();
    fatCopiesLoaded = 0;
    rootDone = false;
    directories.clear();
    m_referenced.clear();
    m_guesses.clear();
    m_starts.clear();
    m_chainedFiles.clear();
    m_rootContradicted = false;
    m_fatRejected = false;
    m_cutDirectories = 0;
    m_readingLostFolder = false;
    m_lostFolders.clear();
    m_directoryClusters.clear();
    m_linkedClusters.clear();
}

std::uint64_t FSScannerFAT::clusterToSector(std::uint64_t cluster) const
{
    if (sectorsPerCluster == 0 || cluster < 2 || cluster - 2 >= layout.blockCount)
        return kNone;
    const std::uint64_t offset = saturatingMultiply(cluster - 2, sectorsPerCluster);
    const std::uint64_t sector = saturatingAdd(offset, layout.relativeDataSector);
    return sector == kMax ? kNone : sector;
}

std::uint64_t FSScannerFAT::sectorToCluster(std::uint64_t sector) const
{
    if (sectorsPerCluster == 0 || sector < layout.relativeDataSector)
        return kNone;
    const std::uint64_t offset = sector - layout.relativeDataSector;
    if (offset % sectorsPerCluster != 0)
        return kNone;
    const std::uint64_t index = offset / sectorsPerCluster;
    if (index >= layout.blockCount || index > 0xFFFFFFFFull - 2)
        return kNone;
    return index + 2;
}

std::uint64_t FSScannerFAT::getFATSectors() const
{
    switch (layout.kind) {
    case fsFAT12:
    case fsFAT16:
        return layout.fat.lengthOfFAT / kSectorBytes;
    case fsFAT32:
        return layout.fat32.lengthOfFAT / kSectorBytes;
    default:
        return 0;
    }
}

std::uint64_t FSScannerFAT::getFATStart(std::uint64_t copy) const
{
    std::uint64_t offset = 0;
    switch (layout.kind) {
    case fsFAT12:
    case fsFAT16:
        offset = layout.fat.offsetOfFirstFAT;
        break;
    case fsFAT32:
        offset = layout.fat32.offsetOfFirstFAT;
        break;
    default:
        return 0;
    }
    return saturatingAdd(saturatingMultiply(copy, getFATSectors()), offset / kSectorBytes);
}

std::uint32_t FSScannerFAT::fatCopiesToLoad() const
{
    // Copies without a whole sector hold nothing to load.
    if (getFATSectors() == 0)
        return 0;
    return std::min(layout.numberOfFATs, kMaxFATCopies);
}

std::uint64_t FSScannerFAT::volumeSectors()
{
    return getExtent() / kSectorBytes;
}

std::uint64_t FSScannerFAT::volumeEnd(std::uint64_t sector)
{
    return std::max(volumeSectors(), saturatingAdd(sector, 1));
}

const std::uint8_t* FSScannerFAT::readSector(std::uint64_t sector)
{
    // A volume's view serves bytes past the volume's end (those of what follows it): they
    // are not this volume's.
    if (sector >= volumeSectors())
        return nullptr;
    return getData(sector * kSectorBytes, kSectorBytes);
}

bool FSScannerFAT::summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid)
{
    const std::uint8_t* data = readSector(sector);
    if (!data)
        return false;
    FATDirectoryEntry entries[16];
    std::memcpy(entries, data, sizeof(entries));
    kind = analyzeFATDirectorySector(m_summary, entries, skipInvalid);
    return true;
}

Utils::Result FSScannerFAT::prepare()
{
    reset();
    next = 0;
    sectorsPerCluster = layout.blockSize / kSectorBytes;
    const std::uint64_t sectors = volumeSectors();
    if (options.useLayoutSectorRanges) {
        toVisit = layout.SR;
    } else if (options.scanDataArea) {
        if (sectorsPerCluster != 0 && layout.relativeDataSector < sectors)
            toVisit.add(Extent{layout.relativeDataSector, sectors - layout.relativeDataSector});
    }
    if (layout.kind == fsFAT32) {
        // The root directory is read whatever else is visited.
        const std::uint64_t root = clusterToSector(layout.fat32.rootDirectoryCluster);
        if (root != kNone)
            toVisit.add(Extent::clamped(root, sectorsPerCluster));
    }
    // A layout rebuilt without boot sector and FATs starts at its root region (offset 0).
    if ((layout.kind == fsFAT12 || layout.kind == fsFAT16) && layout.fat.lengthOfRootDirectory != 0) {
        rootStart = layout.fat.offsetOfRootDirectory / kSectorBytes;
        rootLength = std::min<std::uint64_t>(layout.fat.lengthOfRootDirectory / kSectorBytes, kMaxDirectorySectors);
    }
    rootDone = rootLength == 0;
    // Every cluster of a real volume belongs to one chain: walks of a few times the clusters
    // the volume can hold cover any real volume.
    const std::uint64_t clusters =
        sectorsPerCluster == 0 ? 0 : std::min<std::uint64_t>(layout.blockCount, sectors / sectorsPerCluster);
    m_chainBudget = saturatingAdd(saturatingMultiply(clusters, kChainBudgetPerCluster), kChainBudgetBase);
    return Utils::resOK;
}

Utils::Result FSScannerFAT::nextPosition(std::uint64_t v)
{
    if (!isFATKind(layout.kind)) {
        next = volumeEnd(v);
        return Utils::resOK;
    }
    if (v < layout.relativeDataSector) {
        const std::uint32_t copies = fatCopiesToLoad();
        if (fatCopiesLoaded < copies && v >= getFATStart(fatCopiesLoaded)) {
            const std::uint64_t start = getFATStart(fatCopiesLoaded);
            loadFATTable(fatCopiesLoaded);
            ++fatCopiesLoaded;
            next = saturatingAdd(start, getFATSectors());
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
        if (fatCopiesLoaded < copies)
            target = std::min(target, getFATStart(fatCopiesLoaded));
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

void FSScannerFAT::loadFATTable(std::uint32_t copy)
{
    if (fatTables.size() <= copy)
        fatTables.resize(std::size_t{copy} + 1);
    auto table = std::make_unique<FATTable>(*this, layout, copy);
    if (table->isPlausible()) {
        fatTables[copy] = std::move(table);
        return;
    }
    m_fatRejected = true;
    // Damage to a copy is mostly a few entries: the rest still tells chains that another
    // copy has lost.
    if (table->isReadable() && doubtedFATTables.size() < kMaxComparedCopies)
        doubtedFATTables.push_back(std::move(table));
}

FSScannerFAT::ChainVerdict FSScannerFAT::resolveChain(std::uint32_t firstCluster, std::uint64_t fileSize,
                                                      bool directory, std::deque<std::uint32_t>& chain,
                                                      std::pair<FATChainStatus, FATChainLength>& result)
{
    chain.clear();
    std::vector<FATTable*> copies;
    for (const auto& table : fatTables)
        if (table && copies.size() < kMaxComparedCopies)
            copies.push_back(table.get());
    const bool believed = !copies.empty();
    // One copy the census does not believe is not gone by alone: only set against another.
    if (copies.size() + doubtedFATTables.size() >= 2)
        for (const auto& table : doubtedFATTables)
            if (copies.size() < kMaxComparedCopies)
                copies.push_back(table.get());
    // Crafted directories can point many entries into one long chain: past the budget the
    // scanner goes on as if it had no FAT.
    if (copies.empty() || m_chainBudget == 0)
        return ChainVerdict::NoCopy;
    const auto sound = [&](const std::pair<FATChainStatus, FATChainLength>& walk) {
        if (directory)
            return walk.first == fcsEndOfChain || walk.first == fcsLoop;
        return walk.first == fcsEndOfChain && walk.second == fclExact;
    };
    bool same = true;
    m_soundChains.clear();
    std::pair<FATChainStatus, FATChainLength> soundWalk = result;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::deque<std::uint32_t>& walked = i == 0 ? chain : m_otherChain;
        const std::pair<FATChainStatus, FATChainLength> walk = copies[i]->walkChain(firstCluster, walked, fileSize);
        m_chainBudget -= std::min<std::uint64_t>(m_chainBudget, walked.size() + 1);
        if (i == 0)
            result = walk;
        else if (walk != result || walked != chain)
            same = false;
        if (sound(walk) && std::find(m_soundChains.begin(), m_soundChains.end(), walked) == m_soundChains.end()) {
            m_soundChains.push_back(walked);
            soundWalk = walk;
        }
    }
    // Copies damaged apart rarely agree on a wrong chain; copies that were not believed
    // are gone by only when they agree on a sound one, or on a free first cluster and the
    // free run behind it (a deleted file).
    if (same && (believed || sound(result) || (!directory && result.first == fcsStartFree)))
        return ChainVerdict::Agreed;
    if (!same && m_soundChains.size() == 1) {
        chain = m_soundChains.front();
        result = soundWalk;
        return ChainVerdict::Resolved;
    }
    return ChainVerdict::Disputed;
}

void FSScannerFAT::processRootDirectory()
{
    const Extent region = Extent::clamped(rootStart, rootLength);
    toVisit.subtract(region);
    visited.add(region);
    std::vector<FATDirectoryEntry> entries;
    // The region is the root directory whatever its sectors hold: a bad entry costs only
    // itself, and a sector that cannot be read ends the region without losing the ones before.
    for (std::uint64_t s = region.offset; s < region.end(); ++s) {
        FATSectorKind kind = fskNotDirectory;
        if (!summarize(s, kind, true))
            break;
        m_rootContradicted = m_rootContradicted || kind == fskNotDirectory;
        if (kind != fskNotDirectory && kind != fskEmpty)
            entries.insert(entries.end(), m_summary.entries.begin(), m_summary.entries.end());
    }
    buildDirectory(rootStart, entries);
}

void FSScannerFAT::processCluster(std::uint64_t u)
{
    const Extent first = Extent::clamped(u, std::max<std::uint64_t>(sectorsPerCluster, 1));
    // Taken off the list whatever follows, so that every queued cluster is handled once.
    toVisit.subtract(first);
    const std::uint64_t c = sectorToCluster(u);
    const bool fat32Root = c != kNone && layout.kind == fsFAT32 && c == layout.fat32.rootDirectoryCluster;
    // The root cluster and the clusters directory entries point at are directories: there a
    // bad entry costs only itself. Elsewhere one bad entry shows the sector is none.
    const bool known = fat32Root || m_referenced.count(u) != 0;
    FATSectorKind kind = fskNotDirectory;
    if (!summarize(u, kind, known))
        return;
    visited.add(first);
    if (kind == fskNotDirectory || kind == fskEmpty)
        return;
    if (c == kNone)
        return;
    bool lost = false;
    if (m_summary.dotIndex == -1) {
        // A FAT32 root directory has no "." entry, and no label when the volume has none.
        // A later cluster of a directory that no FAT chain reaches (the FAT is lost, or shows
        // the cluster free: the directory was deleted) is read by no directory: its entries
        // are kept in a lost folder.
        lost = kind == fskDirectory && !options.acceptDirectoriesWithoutDot && !fat32Root &&
               isFreeCluster(static_cast<std::uint32_t>(c));
        if (kind != fskRootStart && !options.acceptDirectoriesWithoutDot && !fat32Root && !lost)
            return;
    } else if (m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)].firstCluster() != c) {
        return;
    }

    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    // A chain that comes back on itself is followed up to the cluster it would repeat. Where
    // the FAT copies dispute the chain, it is not followed: a wrong entry would lead into
    // another directory's clusters, whose entries would be taken as this one's.
    const ChainVerdict verdict = resolveChain(static_cast<std::uint32_t>(c), 0, true, m_chain, walk);
    const bool chained = (verdict == ChainVerdict::Agreed || verdict == ChainVerdict::Resolved) &&
                         (walk.first == fcsEndOfChain || walk.first == fcsLoop) && !m_chain.empty();
    if (!chained)
        m_chain.clear();

    std::vector<FATDirectoryEntry>& entries = m_directoryEntries;
    std::vector<FATDirectoryEntry>& clusterEntries = m_clusterEntries;
    entries.clear();
    std::uint64_t sectorsRead = 0;
    std::uint64_t clustersWithEntries = 0;  // up to the last one that held entries
    for (std::uint64_t index = 0;; ++index) {
        std::uint64_t cluster = 0;
        if (chained) {
            if (index >= m_chain.size())
                break;
            cluster = m_chain[index];
        } else {
            cluster = c + index;
        }
        const std::uint64_t start = clusterToSector(cluster);
        if (start == kNone)
            break;
        clusterEntries.clear();
        bool stop = false;
        // Without a chain, a sector without entries ends the directory after its cluster:
        // entries fill a directory in order, and the clusters read on past its end may be
        // another folder's.
        bool ended = false;
        for (std::uint64_t j = 0; j < sectorsPerCluster && !stop && !ended; ++j) {
            FATSectorKind sectorKind = fskNotDirectory;
            // Along the FAT chain every sector is the directory's: bad entries are skipped.
            const bool lenient = chained || (index == 0 && j == 0 && known);
            if (!summarize(start + j, sectorKind, lenient)) {
                stop = true;
                break;
            }
            const bool startsDirectory = sectorKind == fskRootStart || sectorKind == fskSubdirectoryStart;
            if (sectorsRead >= kMaxDirectorySectors) {
                // The format's limit is reached while entries go on: they are not read, and
                // the scan says so.
                if (sectorKind != fskNotDirectory && sectorKind != fskEmpty && !startsDirectory) {
                    ++m_cutDirectories;
                    KV_LOG(kLogTag, Log::kWarning) << "Directory at sector " << u << " holds more than 65536 entries;"
                                                   << " the entries past that are not read";
                }
                stop = true;
                break;
            }
            ++sectorsRead;
            if (startsDirectory && (index != 0 || j != 0)) {
                stop = true;
                break;
            }
            if (sectorKind == fskNotDirectory) {
                if (!chained) {
                    stop = true;
                    break;
                }
                continue;
            }
            if (sectorKind == fskEmpty && !chained) {
                ended = true;
                break;
            }
            clusterEntries.insert(clusterEntries.end(), m_summary.entries.begin(), m_summary.entries.end());
        }
        if (stop)
            break;
        // A lost folder is one run of clusters that hold entries: what follows an empty
        // cluster is not known to be its.
        if (lost && clusterEntries.empty())
            break;
        entries.insert(entries.end(), clusterEntries.begin(), clusterEntries.end());
        const Extent read{start, sectorsPerCluster};
        toVisit.subtract(read);
        visited.add(read);
        // Read without a chain, a directory goes on over empty clusters: only those that
        // hold entries are known to be a directory's.
        if (!clusterEntries.empty()) {
            clustersWithEntries = index + 1;
            if (!lost) {
                m_directoryClusters.add(Extent{cluster, 1});
                m_linkedClusters.add(Extent{cluster, 1});
            }
        }
        if (ended)
            break;
    }
    if (lost) {
        // Nothing but its entries vouches for a lost folder: a file's bytes may pass for a
        // sector of long-name parts. One that names no file or folder is none.
        const bool namesSomething = std::any_of(entries.begin(), entries.end(), [](const FATDirectoryEntry& entry) {
            return entry.attributes() != FATDirectoryEntry::kAttributeLongName;
        });
        if (!namesSomething)
            return;
        m_directoryClusters.add(Extent::clamped(c, std::max<std::uint64_t>(clustersWithEntries, 1)));
    }
    const std::size_t startsBefore = m_starts.size();
    m_readingLostFolder = lost;
    buildDirectory(u, entries);
    m_readingLostFolder = false;
    if (lost) {
        VolumeObjectImpl* directory = directories.back().get();
        directory->name = lostFolderName(directory->dataOffset);
        const std::uint64_t clusters = std::max<std::uint64_t>(clustersWithEntries, 1);
        m_lostFolders.push_back({directory, c, clusters, startsBefore, m_starts.size()});
    }
}

void FSScannerFAT::buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries)
{
    auto directory = std::make_unique<VolumeObjectImpl>(volume, true);
    const std::uint64_t offset = saturatingMultiply(sector, kSectorBytes);
    directory->dataOffset = offset;
    LongNameAssembler names;
    names.reset();
    for (const FATDirectoryEntry& entry : entries) {
        const std::uint8_t attributes = entry.attributes();
        if (attributes == FATDirectoryEntry::kAttributeLongName) {
            names.addEntry(entry, 0);
            continue;
        }
        if ((attributes & FATDirectoryEntry::kAttributeVolumeLabel) != 0) {
            names.reset();
            continue;
        }
        directory->addChild(createObject(entry, names, offset));
        names.reset();
    }
    directories.push_back(std::move(directory));
}

std::unique_ptr<VolumeObjectImpl> FSScannerFAT::createObject(const FATDirectoryEntry& entry,
                                                             const LongNameAssembler& names,
                                                             std::uint64_t containerOffset)
{
    const bool isDirectory = (entry.attributes() & FATDirectoryEntry::kAttributeDirectory) != 0;
    auto object = std::make_unique<VolumeObjectImpl>(volume, isDirectory);
    object->size = entry.fileSize();
    object->deleted = entry.isDeleted();
    object->score = object->deleted ? 0.5f : 1.0f;
    object->containerOffset = containerOffset;

    const std::string shortText = shownShortName(entry);
    // A live entry takes a long name only when the name is whole and made for it; a deleted
    // entry has lost the first byte the checksum was computed over.
    const bool nameFits = !names.name.empty() &&
                          (object->deleted || (names.sequence == 1 && names.checksum == shortNameChecksum(entry)));
    if (nameFits) {
        object->name = names.name;
        object->shortName = shortText;
    } else {
        object->name = shortText;
    }

    const std::uint32_t firstCluster = entry.firstCluster();
    if (firstCluster == 0)
        return object;
    const std::uint64_t sector = clusterToSector(firstCluster);
    if (sector == kNone)
        return object;
    object->dataOffset = sector * kSectorBytes;
    if (!isDotName(object->name))
        m_starts.push_back(firstCluster);
    if (!isDirectory) {
        buildRuns(*object, entry);
    } else if (!isDotName(object->name)) {
        const Extent cluster = Extent::clamped(sector, sectorsPerCluster);
        m_referenced.insert(sector);
        if (!visited.covers(cluster))
            toVisit.add(cluster);
    } else if (object->name == ".." && !visited.covers(Extent::clamped(sector, sectorsPerCluster))) {
        // A directory found by scanning leads to its parent.
        toVisit.add(Extent::clamped(sector, sectorsPerCluster));
    }
    return object;
}

void FSScannerFAT::addRun(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length)
{
    // Runs end at the volume's end: what lies past it belongs to something else.
    const std::uint64_t volumeBytes = saturatingMultiply(volumeSectors(), kSectorBytes);
    if (offset >= volumeBytes || length == 0)
        return;
    length = std::min(length, volumeBytes - offset);
    if (!file.runs.empty() && file.runs.back().first + file.runs.back().second == offset)
        file.runs.back().second += length;
    else
        file.runs.emplace_back(offset, length);
}

void FSScannerFAT::buildRuns(VolumeObjectImpl& file, const FATDirectoryEntry& entry)
{
    const std::uint32_t firstCluster = entry.firstCluster();
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const bool anyTable = std::any_of(fatTables.begin(), fatTables.end(), [](const auto& t) { return t != nullptr; });
    const ChainVerdict verdict = resolveChain(firstCluster, entry.fileSize(), false, m_chain, walk);
    const bool usable = verdict == ChainVerdict::Agreed || verdict == ChainVerdict::Resolved ||
                        (verdict == ChainVerdict::Disputed && anyTable);
    if (!usable || m_chain.empty()) {
        // No FAT copy answers for this file: its run is guessed (see placeGuesses). When the
        // volume's copies were there but too damaged to believe, a file of more than one
        // cluster may well lie elsewhere.
        if (m_fatRejected && !anyTable && file.size > layout.blockSize)
            file.doubt = kDoubtNoFAT;
        m_guesses.push_back({&file, firstCluster, kNone});
        return;
    }
    if (walk.first == fcsStartFree) {
        // The first cluster is free, as deleting a file leaves it: the file can hold no more
        // than the free clusters that follow (the walk took as many as its size needs).
        if (verdict == ChainVerdict::Disputed)
            file.doubt = kDoubtCopies;
        m_guesses.push_back({&file, firstCluster, m_chain.size()});
        return;
    }
    // The chain is followed as far as it goes; a size it cannot hold is not believed, so
    // the file comes out cut. A deleted file whose first cluster is in use follows another
    // file's chain, and so does a file of a lost folder (its folder's cluster is free). A
    // chain that ends elsewhere than the size says, or that the copies dispute, may have left
    // the file's clusters through a damaged entry: what it gives is not vouched for.
    if (file.deleted)
        file.doubt = kDoubtTaken;
    else if (m_readingLostFolder)
        file.doubt = kDoubtLostTaken;
    else if (walk.first == fcsLoop)
        file.doubt = kDoubtLoop;
    else if (verdict == ChainVerdict::Disputed)
        file.doubt = kDoubtCopies;
    else if (walk.second == fclLong || (walk.first != fcsEndOfChain && walk.second == fclExact))
        file.doubt = kDoubtChainSize;
    for (std::uint32_t cluster : m_chain) {
        const std::uint64_t sector = clusterToSector(cluster);
        if (sector == kNone)
            break;
        addRun(file, sector * kSectorBytes, layout.blockSize);
    }
    if (!file.doubt)
        m_chainedFiles.push_back(&file);
}

void FSScannerFAT::markCrossLinkedFiles()
{
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
        VolumeObjectImpl* file;
    };
    std::vector<Span> spans;
    for (VolumeObjectImpl* file : m_chainedFiles)
        for (const auto& run : file->runs)
            spans.push_back({run.first, saturatingAdd(run.first, run.second), file});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    // Two chains that share a cluster cannot both be right: neither file is vouched for.
    VolumeObjectImpl* reaching = nullptr;
    std::uint64_t reachEnd = 0;
    for (const Span& span : spans) {
        if (reaching && span.start < reachEnd && span.file != reaching) {
            span.file->doubt = kDoubtCrossLinked;
            reaching->doubt = kDoubtCrossLinked;
        }
        if (span.end > reachEnd) {
            reachEnd = span.end;
            reaching = span.file;
        }
    }
    m_chainedFiles.clear();
}

void FSScannerFAT::placeGuesses()
{
    std::sort(m_starts.begin(), m_starts.end());
    // A guessed run holds no cluster that something else claims: another entry's first
    // cluster, a directory's cluster, another guess. Where it would, the file is cut there
    // and comes out partial, so that a run is vouched for only while it is consistent.
    ExtentSet taken = m_directoryClusters;  // of clusters
    ExtentSet lostClusters;
    for (const LostFolder& lost : m_lostFolders)
        lostClusters.add(Extent::clamped(lost.cluster, lost.clusters));
    // Lost folders' clusters that a file's run would have gone through.
    ExtentSet contested;
    const std::uint64_t clusterBytes = layout.blockSize;
    // Live files first: where a deleted entry's guess meets a live file, the clusters are
    // the live file's.
    std::stable_partition(m_guesses.begin(), m_guesses.end(), [](const Guess& g) { return !g.file->deleted; });
    for (const Guess& guess : m_guesses) {
        VolumeObjectImpl& file = *guess.file;
        const std::uint64_t first = guess.firstCluster;
        std::uint64_t clusters = guess.clusters;
        const auto same = std::equal_range(m_starts.begin(), m_starts.end(), guess.firstCluster);
        if (same.second - same.first > 1)
            file.doubt = kDoubtShared;
        // Where another entry's data begin, this file's have ended (or been overwritten).
        if (same.second != m_starts.end())
            clusters = std::min<std::uint64_t>(clusters, *same.second - first);
        const std::uint64_t wanted =
            clusterBytes == 0 ? 0 : file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
        const std::uint64_t takenAt = taken.nextCovered(first);
        if (takenAt != ExtentSet::kNone) {
            // Only a live file's run: a deleted file's clusters may since have gone to a folder.
            if (!file.deleted && takenAt != first && takenAt - first < std::min(clusters, wanted) &&
                lostClusters.covers(Extent{takenAt, 1}))
                contested.add(Extent{takenAt, 1});
            clusters = std::min(clusters, takenAt - first);
        }
        const std::uint64_t sector = clusterToSector(first);
        if (clusterBytes == 0 || clusters == 0 || sector == kNone)
            continue;
        clusters = std::min(clusters, wanted);
        if (clusters == 0)
            continue;
        addRun(file, sector * kSectorBytes, std::min(file.size, saturatingMultiply(clusters, clusterBytes)));
        taken.add(Extent::clamped(first, clusters));
    }
    // A lost folder has nothing but its place to tie it to the volume: where a file's run
    // would go through it, it may be that file's bytes (a volume image kept as a file), so
    // its files are not vouched for. The file is cut there all the same.
    for (const LostFolder& lost : m_lostFolders) {
        const std::uint64_t at = contested.nextCovered(lost.cluster);
        if (at == ExtentSet::kNone || at - lost.cluster >= lost.clusters)
            continue;
        for (const auto& child : lost.directory->children)
            if (!child->isDirectory)
                child->doubt = kDoubtLostInData;
    }
    m_guesses.clear();
    m_starts.clear();
    m_lostFolders.clear();
}

bool FSScannerFAT::isFreeCluster(std::uint32_t cluster)
{
    for (auto& table : fatTables)
        if (table)
            return table->getEntry(cluster) == 0;
    return true;
}

void FSScannerFAT::dropCopiedLostFolders()
{
    std::unordered_set<const VolumeObjectImpl*> dropped;
    for (const LostFolder& lost : m_lostFolders) {
        if (!m_linkedClusters.covers(Extent{lost.cluster, 1}))
            continue;
        dropped.insert(lost.directory);
        // Cluster 0 is no entry's first cluster: the marked ones are taken out below.
        for (std::size_t i = lost.startsBegin; i < lost.startsEnd && i < m_starts.size(); ++i)
            m_starts[i] = 0;
    }
    if (dropped.empty())
        return;
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return dropped.count(lost.directory) != 0; });
    std::erase_if(m_guesses, [&](const Guess& guess) { return dropped.count(guess.file->parent) != 0; });
    std::erase_if(m_chainedFiles, [&](const VolumeObjectImpl* file) { return dropped.count(file->parent) != 0; });
    std::erase(m_starts, 0u);
    std::erase_if(directories, [&](const auto& directory) { return dropped.count(directory.get()) != 0; });
}

bool FSScannerFAT::isRootPosition(std::uint64_t offset) const
{
    if (rootLength != 0 && offset == rootStart * kSectorBytes)
        return true;
    if (layout.kind == fsFAT32) {
        const std::uint64_t root = clusterToSector(layout.fat32.rootDirectoryCluster);
        return root != kNone && offset == root * kSectorBytes;
    }
    return false;
}

Utils::Result FSScannerFAT::finish()
{
    dropCopiedLostFolders();
    markCrossLinkedFiles();
    placeGuesses();
    if (volume) {
        if (m_rootContradicted)
            volume->doubt = kDoubtRoot;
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
            // The claim with the highest score owns the directory, the last met of equals. An
            // entry inside the directory's own subtree cannot own it: that would make a loop.
            std::vector<VolumeObjectImpl*> candidates;
            for (VolumeObjectImpl* candidate : claim->second)
                if (!isInside(candidate, directory))
                    candidates.push_back(candidate);
            claims.erase(claim);
            for (VolumeObjectImpl* candidate : candidates)
                if (!owner || candidate->score >= owner->score)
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
