#include "engine/src/FileSystems/FSScannerFAT.h"

#include "engine/src/FileSystems/VolumeImpl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace FileSystems {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    return (b != 0 && a > kMax / b) ? kMax : a * b;
}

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
    fatCopiesLoaded = 0;
    rootDone = false;
    directories.clear();
    m_referenced.clear();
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
        return layout.fat.lengthOfFAT / 512;
    case fsFAT32:
        return layout.fat32.lengthOfFAT / 512;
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
    return saturatingAdd(saturatingMultiply(copy, getFATSectors()), offset / 512);
}

std::uint32_t FSScannerFAT::fatCopiesToLoad() const
{
    // Copies without a whole sector hold nothing to load.
    if (getFATSectors() == 0)
        return 0;
    return std::min(layout.numberOfFATs, kMaxFATCopies);
}

int FSScannerFAT::chooseRunMode(FATChainStatus status, FATChainLength length)
{
    switch (status) {
    case fcsEndOfChain:
    case fcsLoop:
    case fcsFreeEntry:
        return length == fclExact ? 1 : 2;
    default:
        return 2;
    }
}

std::uint64_t FSScannerFAT::volumeSectors()
{
    return getExtent() / 512;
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
    return getData(sector * 512, 512);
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
    sectorsPerCluster = layout.blockSize / 512;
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
    if ((layout.kind == fsFAT12 || layout.kind == fsFAT16) && layout.fat.offsetOfRootDirectory != 0 &&
        layout.fat.lengthOfRootDirectory != 0) {
        rootStart = layout.fat.offsetOfRootDirectory / 512;
        rootLength = std::min<std::uint64_t>(layout.fat.lengthOfRootDirectory / 512, kMaxDirectorySectors);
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
    if (table->isPlausible())
        fatTables[copy] = std::move(table);
}

bool FSScannerFAT::getChain(std::uint32_t firstCluster, std::deque<std::uint32_t>& chain, std::uint64_t fileSize,
                            std::pair<FATChainStatus, FATChainLength>& result)
{
    chain.clear();
    // Crafted directories can point many entries into one long chain: past the budget the
    // scanner goes on as if it had no FAT.
    if (m_chainBudget == 0)
        return false;
    for (auto& table : fatTables) {
        if (table) {
            result = table->walkChain(firstCluster, chain, fileSize);
            m_chainBudget -= std::min<std::uint64_t>(m_chainBudget, chain.size() + 1);
            return true;
        }
    }
    return false;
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
    if (m_summary.dotIndex == -1) {
        // A FAT32 root directory has no "." entry, and no label when the volume has none.
        if (kind != fskRootStart && !options.acceptDirectoriesWithoutDot && !fat32Root)
            return;
    } else if (m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)].firstCluster() != c) {
        return;
    }

    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    // A chain that comes back on itself is followed up to the cluster it would repeat.
    const bool chained = getChain(static_cast<std::uint32_t>(c), m_chain, 0, walk) &&
                         (walk.first == fcsEndOfChain || walk.first == fcsLoop);
    if (!chained)
        m_chain.clear();

    std::vector<FATDirectoryEntry> entries;
    std::vector<FATDirectoryEntry> clusterEntries;
    std::uint64_t sectorsRead = 0;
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
        for (std::uint64_t j = 0; j < sectorsPerCluster && !stop; ++j) {
            FATSectorKind sectorKind = fskNotDirectory;
            // Along the FAT chain every sector is the directory's: bad entries are skipped.
            const bool lenient = chained || (index == 0 && j == 0 && known);
            if (sectorsRead >= kMaxDirectorySectors || !summarize(start + j, sectorKind, lenient)) {
                stop = true;
                break;
            }
            ++sectorsRead;
            const bool startsDirectory = sectorKind == fskRootStart || sectorKind == fskSubdirectoryStart;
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
            clusterEntries.insert(clusterEntries.end(), m_summary.entries.begin(), m_summary.entries.end());
        }
        if (stop)
            break;
        entries.insert(entries.end(), clusterEntries.begin(), clusterEntries.end());
        const Extent read{start, sectorsPerCluster};
        toVisit.subtract(read);
        visited.add(read);
    }
    buildDirectory(u, entries);
}

void FSScannerFAT::buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries)
{
    auto directory = std::make_unique<VolumeObjectImpl>(volume, true);
    const std::uint64_t offset = saturatingMultiply(sector, 512);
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
    object->dataOffset = sector * 512;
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
    const std::uint64_t volumeBytes = saturatingMultiply(volumeSectors(), 512);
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
    const std::uint64_t size = entry.fileSize();
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const int mode = getChain(firstCluster, m_chain, size, walk) ? chooseRunMode(walk.first, walk.second) : 2;
    if (mode == 1) {
        for (std::uint32_t cluster : m_chain) {
            const std::uint64_t sector = clusterToSector(cluster);
            if (sector == kNone)
                break;
            addRun(file, sector * 512, layout.blockSize);
        }
        return;
    }
    addRun(file, clusterToSector(firstCluster) * 512, size);
}

bool FSScannerFAT::isRootPosition(std::uint64_t offset) const
{
    if (rootLength != 0 && offset == rootStart * 512)
        return true;
    if (layout.kind == fsFAT32) {
        const std::uint64_t root = clusterToSector(layout.fat32.rootDirectoryCluster);
        return root != kNone && offset == root * 512;
    }
    return false;
}

Utils::Result FSScannerFAT::finish()
{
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
