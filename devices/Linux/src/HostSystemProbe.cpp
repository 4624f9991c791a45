/*
 * Answers three separate questions about the running system: what a region of a device contains,
 * how much space a mounted file system has, and what identity data a drive reports. Each method
 * stands alone, with no state shared between calls. The two that need a device open it for the
 * length of the call, and the descriptor is closed on every return path.
 */
#include "devices/Linux/src/HostSystemProbe.h"

#include "core/src/ErrorMap.h"
#include "core/src/UniqueFd.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Devices::Linux {

namespace {

// Opens path read-only without waiting for the device, for a probe or an ioctl.
Utils::UniqueFd openReadOnly(const std::string& path)
{
    return Utils::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// Owns one libblkid probe and frees it at the end of the scope. Copying is disabled because two
// owners would free the same probe twice.
class Probe {
public:
    Probe() : m_probe(blkid_new_probe()) {}
    ~Probe()
    {
        if (m_probe)
            blkid_free_probe(m_probe);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    blkid_probe get() const { return m_probe; }

    // A value the probe didn't find comes back as an empty string, so absent fields need no
    // handling of their own. "ext4" arrives with length 5 and leaves with 4 characters.
    std::string value(const char* name) const
    {
        const char* data = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(m_probe, name, &data, &length) != 0 || !data)
            return {};
        // The length counts the terminating zero.
        std::string text(data, length);
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    }

private:
    blkid_probe m_probe;
};

} // namespace

bool HostSystemProbe::probeVolume(const std::string& path, std::uint64_t offset, std::uint64_t size,
                                  VolumeProbeResult& result, int& error)
{
    result = {};
    error = 0;
    const Utils::UniqueFd fd = openReadOnly(path);
    if (fd.get() < 0) {
        error = errno;
        return false;
    }
    // Declared after fd, so it is destroyed first and the probe never outlives the descriptor it
    // reads from.
    Probe probe;
    if (!probe.get()) {
        error = ENOMEM;
        return false;
    }
    // libblkid takes signed offsets; a larger value would turn negative in the casts below.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || size > static_cast<std::uint64_t>(INT64_MAX)) {
        error = EINVAL;
        return false;
    }
    if (blkid_probe_set_device(probe.get(), fd.get(), static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(size)) != 0) {
        error = errno ? errno : EIO;
        return false;
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                       BLKID_SUBLKS_SECTYPE | BLKID_SUBLKS_USAGE |
                                                       BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe.get(), 1);
    // Without the entry details libblkid doesn't supply the PART_ENTRY values read below.
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);

    const int rc = blkid_do_safeprobe(probe.get());
    if (rc == -1) {
        error = errno ? errno : EIO;
        return false;
    }
    // True with an empty result means the probe ran but settled on nothing; false is kept for
    // failures, with the reason in error.
    if (rc != 0)
        return true; // nothing found, or several signatures that contradict each other
    result.type = probe.value("TYPE");
    result.usage = probe.value("USAGE");
    result.label = probe.value("LABEL");
    result.uuid = probe.value("UUID");
    result.partitionTableType = probe.value("PTTYPE");
    result.partEntryScheme = probe.value("PART_ENTRY_SCHEME");
    result.partEntryType = probe.value("PART_ENTRY_TYPE");
    return true;
}

bool HostSystemProbe::querySpace(const std::string& mountPoint, std::uint32_t major, std::uint32_t minor,
                                 SpaceInfo& space)
{
    space = {};
    struct stat st {};
    if (::stat(mountPoint.c_str(), &st) != 0)
        return false;
    // Guards against a mount point that now shows another file system, or just the bare folder
    // after an unmount, whose figures would otherwise be taken for this volume's.
    if (st.st_dev != makedev(major, minor))
        return false;
    struct statvfs vfs {};
    if (::statvfs(mountPoint.c_str(), &vfs) != 0)
        return false;
    // statvfs counts blocks in units of f_frsize, so 1000 blocks of 4096 make 4096000 bytes. The
    // casts widen the counts before multiplying.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    // Free includes blocks reserved for privileged users and available leaves them out, so
    // available can be the smaller figure.
    space.freeBytes = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
    space.availableBytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    return true;
}

Utils::Result HostSystemProbe::readIdentity(const std::string& devicePath, IdentifyData& data)
{
    const Utils::UniqueFd fd = openReadOnly(devicePath);
    if (fd.get() < 0)
        return Utils::ErrorMap::mapOSError(errno);
    // The ioctl fills a local buffer, so data keeps its old content when the call fails.
    IdentifyData buffer{};
    if (::ioctl(fd.get(), HDIO_GET_IDENTITY, buffer.data()) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    data = buffer;
    return Utils::resOK;
}

} // namespace Devices::Linux
