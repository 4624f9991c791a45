// libFuzzer target: the partition-table analyzer and the boot-sector components. The input
// is a small disk image; every sector is offered to the analyzer as an MBR (which walks
// EBR chains through the image) and read as each kind of boot sector. Whatever is found
// must describe itself, and no EBR chain may hold more than the analyzer's cap.
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"

#include "fuzz/SectorImageView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512 + 512, 0);
    SectorImageView view(bytes);
    const std::uint64_t sectors = view.getUnitCount();
    FileSystems::AnalyzerMBRPartitionScheme analyzer;
    std::size_t described = 0;
    for (std::uint64_t s = 0; s < sectors; ++s) {
        const std::uint8_t* sector = view.getData(s * 512, 512);
        if (auto mbr = analyzer.analyze(sector, s, view)) {
            if (mbr->children.size() > 4 * FileSystems::AnalyzerMBRPartitionScheme::kMaxExtendedBootRecords)
                std::abort();
            described += mbr->description().size();
            for (const auto& child : mbr->children)
                described += child->description().size();
        }
        described += FileSystems::ComponentFAT12BootSector(sector, s).description().size();
        described += FileSystems::ComponentFAT16BootSector(sector, s).description().size();
        described += FileSystems::ComponentFAT32BootSector(sector, s).description().size();
    }
    return described == 0 ? -1 : 0;
}
