/*
 * Registers with the guard the listed path of a scanned device plus the nodes linked to it through
 * the engine's device list, a disk's volumes or a volume's disks.
 */
#include "engine/src/ScanSources.h"

#include "engine/src/DeviceReference.h"
#include "engine/src/KelvaneImpl.h"

namespace KV {

bool guardScanSource(Devices::Linux::ScanSourceGuard& guard, const DeviceReference& source,
                     const std::string& givenPath)
{
    bool known = false;
    // Null and empty paths are skipped; a single path the guard accepts makes the result true,
    // even when others fail.
    const auto add = [&](const char* path) {
        if (path && *path && guard.addSource(path))
            known = true;
    };
    if (source.isImageFile() && !givenPath.empty())
        add(givenPath.c_str());
    add(source.getUniquePath());
    KelvaneImpl* engine = source.getEngine();
    // Without an engine the identifiers cannot be looked up, so only the device's own paths count.
    if (Devices::PhysicalDevice* disk = source.getPhysicalDevice(); disk && engine) {
        for (std::uint32_t i = 0; i < disk->getLogicalDeviceCount(); ++i)
            if (DeviceReference* volume = engine->findLogicalDevice(disk->getLogicalDeviceIdentifier(i)))
                add(volume->getUniquePath());
    }
    if (Devices::LogicalDevice* volume = source.getLogicalDevice(); volume && engine) {
        for (std::uint32_t i = 0; i < volume->getPhysicalDeviceCount(); ++i)
            if (DeviceReference* disk = engine->findPhysicalDevice(volume->getPhysicalDeviceIdentifier(i)))
                add(disk->getUniquePath());
    }
    return known;
}

} // namespace KV
