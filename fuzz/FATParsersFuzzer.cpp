// libFuzzer target: every FAT sector analyzer (and the MBR analyzer) on every 512-byte sector
// of the input, then a FAT table and chain walks for each boot sector found, and last the
// volume analyzer with its FAT scanners over the volumes those boot sectors describe (and
// over the same records moved about, so that the scanners meet data that is not theirs);
// then the whole pipeline: the layout search in its window and exhaustive modes, its records
// walked by the volume analyzer.
#include "engine/src/FileSystems/FAT/AnalyzerFAT12Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT16Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT1XBootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"
#include "engine/src/FileSystems/FAT/FATTable.h"
#include "engine/src/FileSystems/LayoutAnalyzerImpl.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include "fuzz/SectorImageView.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace {

// A table for the boot sector's first FAT and a walk from a few clusters.
void walkTables(SectorImageView& view, const FileSystems::FileSystemInfo& info)
{
    FileSystems::FATTable table(view, info, 0);
    table.isPlausible();
    std::deque<std::uint32_t> chain;
    for (std::uint32_t cluster : {2u, 3u, 5u, 100u, 0x0FFFFFF0u})
        table.walkChain(cluster, chain, 1u << 20);
}

// Walks the records' volumes as the engine does, with and without the data-area scan.
void walkVolumes(SectorImageView& view, const std::vector<FileSystems::FileSystemInfo>& records)
{
    if (records.empty())
        return;
    for (const std::uint64_t scanDataArea : {0u, 1u}) {
        FileSystems::VolumeAnalyzerImpl analyzer(view);
        analyzer.setOption(0, scanDataArea);
        analyzer.setOption(3, scanDataArea);
        for (const FileSystems::FileSystemInfo& record : records)
            analyzer.addLayout(record);
        if (analyzer.start() != Utils::resOK)
            continue;
        while (analyzer.state == FileSystems::VolumeAnalyzerImpl::stRunning)
            analyzer.step();
    }
}

// The layout search in one mode, to its end, and a walk of what it found.
void searchAndWalk(SectorImageView& view, std::uint64_t mode)
{
    FileSystems::LayoutAnalyzerImpl search(view);
    search.setOption(FileSystems::laoMode, mode);
    if (search.start() != Utils::resOK)
        return;
    while (search.getState() == FileSystems::LayoutAnalyzerImpl::stRunning)
        search.step();
    std::vector<FileSystems::FileSystemInfo> found = search.getLayouts();
    if (found.size() > 4)
        found.resize(4);
    walkVolumes(view, found);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512, 0);
    SectorImageView view(bytes);
    std::vector<std::unique_ptr<FileSystems::Analyzer>> analyzers;
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerMBRPartitionScheme>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFAT1XBootSector>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFAT32BootSector>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFAT12Table>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFAT16Table>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFAT32Table>());
    analyzers.push_back(std::make_unique<FileSystems::AnalyzerFATDirectory>());
    std::vector<FileSystems::FileSystemInfo> records;
    for (std::uint64_t s = 0; s < view.getUnitCount(); ++s) {
        for (auto& analyzer : analyzers) {
            const std::uint8_t* sector = view.getData(s * 512, 512);
            std::unique_ptr<FileSystems::Component> found = analyzer->analyze(sector, s, view);
            if (!found)
                continue;
            FileSystems::FileSystemInfo info;
            if (auto* boot = dynamic_cast<FileSystems::ComponentFATBootSector*>(found.get())) {
                info.kind = boot->getKind() == FileSystems::ctFAT12BootSector ? FileSystems::fsFAT12 : FileSystems::fsFAT16;
                info.blockSize = boot->clusterSize;
                info.blockCount = boot->clusterCount;
                info.numberOfFATs = boot->numberOfFATs;
                info.fat.lengthOfFAT = static_cast<std::uint32_t>(std::uint64_t{boot->sectorsPerFAT} * boot->bytesPerSector);
                info.fat.offsetOfFirstFAT = static_cast<std::uint32_t>((s + boot->firstFATSector()) * 512);
                walkTables(view, info);
                // The same geometry as a volume record starting at the boot sector.
                info.start = s;
                info.end = s + boot->totalSectors * boot->bytesPerSector / 512;
                info.relativeDataSector = boot->firstDataSector();
                info.fat.offsetOfFirstFAT = static_cast<std::uint32_t>(boot->firstFATSector() * 512);
                info.fat.offsetOfRootDirectory = static_cast<std::uint32_t>(boot->rootDirectorySector() * 512);
                info.fat.lengthOfRootDirectory = boot->rootDirectorySectors * boot->bytesPerSector;
                records.push_back(info);
            } else if (auto* boot32 = dynamic_cast<FileSystems::ComponentFAT32BootSector*>(found.get())) {
                info.kind = FileSystems::fsFAT32;
                info.blockSize = boot32->clusterSize;
                info.blockCount = boot32->clusterCount;
                info.numberOfFATs = boot32->numberOfFATs;
                info.fat32.lengthOfFAT = std::uint64_t{boot32->sectorsPerFAT} * boot32->bytesPerSector;
                info.fat32.offsetOfFirstFAT = (s + boot32->firstFATSector()) * 512;
                walkTables(view, info);
                info.start = s;
                info.end = s + boot32->totalSectors * boot32->bytesPerSector / 512;
                info.relativeDataSector = boot32->firstDataSector();
                info.fat32.offsetOfFirstFAT = boot32->firstFATSector() * 512;
                info.fat32.rootDirectoryCluster = boot32->rootCluster;
                records.push_back(info);
            }
        }
    }
    // A handful of records is enough to meet overlapping volumes; the walk stays cheap.
    if (records.size() > 4)
        records.resize(4);
    walkVolumes(view, records);
    // The first record moved to sector 0 with no FAT: a volume rebuilt without its tables.
    if (!records.empty()) {
        FileSystems::FileSystemInfo moved = records.front();
        moved.end -= std::min(moved.end, moved.start);
        moved.start = 0;
        moved.numberOfFATs = 0;
        walkVolumes(view, {moved});
    }
    searchAndWalk(view, 1);
    searchAndWalk(view, 2);
    return 0;
}
