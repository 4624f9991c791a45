// libFuzzer target: every FAT sector analyzer (and the MBR analyzer) on every 512-byte sector
// of the input, then a FAT table and chain walks for each boot sector found.
#include "engine/src/FileSystems/AnalyzerFAT12Table.h"
#include "engine/src/FileSystems/AnalyzerFAT16Table.h"
#include "engine/src/FileSystems/AnalyzerFAT1XBootSector.h"
#include "engine/src/FileSystems/AnalyzerFAT32BootSector.h"
#include "engine/src/FileSystems/AnalyzerFAT32Table.h"
#include "engine/src/FileSystems/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/ComponentFATBootSector.h"
#include "engine/src/FileSystems/FATTable.h"

#include "fuzz/SectorImageView.h"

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
            } else if (auto* boot32 = dynamic_cast<FileSystems::ComponentFAT32BootSector*>(found.get())) {
                info.kind = FileSystems::fsFAT32;
                info.blockSize = boot32->clusterSize;
                info.blockCount = boot32->clusterCount;
                info.numberOfFATs = boot32->numberOfFATs;
                info.fat32.lengthOfFAT = std::uint64_t{boot32->sectorsPerFAT} * boot32->bytesPerSector;
                info.fat32.offsetOfFirstFAT = (s + boot32->firstFATSector()) * 512;
                walkTables(view, info);
            }
        }
    }
    return 0;
}
