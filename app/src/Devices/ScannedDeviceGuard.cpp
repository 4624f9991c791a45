/*
 * Fills a device guard once, when the check is created, and answers later questions about paths
 * and inodes from it. If the guard cannot be set up, the caller still gets a usable check.
 */
#include "app/src/Devices/ScannedDeviceGuard.h"

#include "core/src/LogEntry.h"
#include "engine/src/ScanSources.h"

#include <cerrno>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/ScannedDeviceGuard";

} // namespace

std::unique_ptr<ScannedDeviceGuard> ScannedDeviceGuard::of(const KV::DeviceReference& device,
                                                           const std::string& givenPath)
{
    auto check = std::make_unique<ScannedDeviceGuard>();
    if (!KV::guardScanSource(check->m_guard, device, givenPath)) {
        KV_LOG(kLogTag, Log::kWarning) << "Cannot examine the device being scanned: " << std::strerror(errno);
        // This flag short-circuits both queries, so the guard that failed to initialise is not
        // consulted.
        check->m_unknown = true;
    }
    return check;
}

bool ScannedDeviceGuard::isOnScannedDevice(const std::string& path) const
{
    return m_unknown || m_guard.isOnSource(path);
}

bool ScannedDeviceGuard::isOnScannedDevice(dev_t fileSystem, ino_t inode) const
{
    return m_unknown || m_guard.isOnSource(fileSystem, inode);
}

} // namespace KVApp
