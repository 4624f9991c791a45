/*
 * Accepts a sector as a FAT32 boot sector only when the end signature, the type text and the
 * geometry fields all hold, then wraps it in a component. A nonzero backup field leads to a second
 * read through the view, and the result decides only whether a child is attached.
 */
#include "engine/src/FileSystems/AnalyzerFAT32BootSector.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FATBootSectorChecks.h"

#include <array>
#include <cstring>

namespace FileSystems {

std::unique_ptr<Component> AnalyzerFAT32BootSector::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                                            Utils::DataView& view)
{
    if (Utils::readLittleEndian16(sector + 510) != 0xAA55 || std::memcmp(sector + 82, "FAT32", 5) != 0)
        return nullptr;
    const std::uint32_t bytesPerSector = Utils::readLittleEndian16(sector + 11);
    const std::uint32_t sectorsPerCluster = sector[13];
    const std::uint32_t reserved = Utils::readLittleEndian16(sector + 14);
    if (!isFATSectorSize(bytesPerSector) || !isFATClusterFactor(sectorsPerCluster) || reserved < 1 || reserved > 8192)
        return nullptr;
    // Caps a cluster at 64 KiB: 512 * 128 = 65536 passes, 4096 * 32 = 131072 is refused.
    if (bytesPerSector * sectorsPerCluster > 65536u)
        return nullptr;
    // A volume without a FAT cannot be used, whatever else the sector says.
    if (sector[16] == 0 || Utils::readLittleEndian32(sector + 36) == 0)
        return nullptr;
    auto boot = std::make_unique<ComponentFAT32BootSector>(sector, sectorNumber);
    const std::uint32_t backup = Utils::readLittleEndian16(sector + 50);
    // An offset of 0 would compare the boot sector with itself and add it as its own backup.
    if (backup != 0) {
        // Reading another sector may move the view's buffer: compare against a copy.
        std::array<std::uint8_t, kSectorSize> original{};
        std::memcpy(original.data(), sector, kSectorSize);
        const std::uint8_t* copy = readSector(view, sectorNumber + backup);
        // An unreadable or differing backup leaves the main boot sector accepted, just without a
        // child.
        if (copy && std::memcmp(copy, original.data(), kSectorSize) == 0)
            boot->children.push_back(std::make_unique<ComponentFAT32BootSector>(copy, sectorNumber + backup, true));
    }
    return boot;
}

} // namespace FileSystems
