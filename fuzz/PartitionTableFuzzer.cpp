// libFuzzer target: the partition-table analyzer and the boot-sector components. The input
// is a small disk image; every sector is offered to the analyzer as an MBR (which walks
// EBR chains through the image) and read as each kind of boot sector. Whatever is found
// must describe itself, and no EBR chain may hold more than the analyzer's cap.
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/ComponentFATBootSector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class ImageView : public Utils::DataView {
public:
    explicit ImageView(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 512; }
    std::uint64_t getUnitCount() override { return m_bytes.size() / 512; }
    std::uint32_t getChunkSize() override { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint64_t alignToChunk(std::uint64_t) override { return 0; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512 + 512, 0);
    ImageView view(bytes);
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
