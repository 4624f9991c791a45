/*
 * Lists the block devices found in sysfs as records for one wanted interface class. A Walker reads
 * the mount table, sorts the kernel names, skips partitions and unwanted disks, and hands each
 * remaining drive to addDrive. That builds the drive's record and its volumes together, because
 * volume records take their identifiers and driver data from the drive, and then outputs either
 * the volumes or the drive. Everything happens in the DeviceEnumerator constructor, so the records
 * are a snapshot of that moment.
 */
#include "devices/src/DeviceEnumerator.h"

#include "core/src/LogEntry.h"
#include "devices/Linux/src/MountTable.h"
#include "devices/Linux/src/SysfsBlockDevice.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace Devices {

namespace {

namespace fs = std::filesystem;
using Linux::SysfsBlockDevice;

constexpr const char* kTag = "src/DeviceEnumerator";
// Bounds how many names one directory listing may collect.
constexpr std::size_t kMaxEntries = 65536;

bool isDigits(const std::string& text)
{
    // The empty text is refused explicitly because all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// prefix followed by a number
bool isNumbered(const std::string& name, const std::string& prefix)
{
    // "loop0" matches the prefix "loop", but "loop" alone and "loop0p1" do not.
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           isDigits(name.substr(prefix.size()));
}

// "mmcblk0boot1", "mmcblk0rpmb": the eMMC's boot and replay-protected areas, not user data.
bool isMemoryCardSpecialArea(const std::string& name)
{
    if (name.compare(0, 6, "mmcblk") != 0)
        return false;
    // Steps over the card number: "mmcblk0boot1" leaves "boot1" and is a special area, while
    // "mmcblk0" leaves nothing and is an ordinary disk.
    std::size_t pos = 6;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9')
        ++pos;
    if (pos == 6)
        return false;
    const std::string rest = name.substr(pos);
    return rest == "rpmb" || isNumbered(rest, "boot");
}

bool isSkippedDisk(const SysfsBlockDevice& disk)
{
    const std::string& name = disk.getKernelName();
    if (isNumbered(name, "zram") || isNumbered(name, "ram") || isMemoryCardSpecialArea(name) || disk.isHidden())
        return true;
    // A loop device of size 0 offers no data; one with a size is listed like a disk.
    return isNumbered(name, "loop") && disk.getSizeSectors() == 0;
}

EInterfaceClass driveClassOf(const std::string& name)
{
    if (isNumbered(name, "sr"))
        return icCdrom;
    if (isNumbered(name, "fd"))
        return icFloppy;
    return icDisk;
}

const char* deviceClassNameOf(EInterfaceClass driveClass)
{
    switch (driveClass) {
    case icCdrom:
        return "CDROM";
    case icFloppy:
        return "FloppyDisk";
    case icVolume:
        return "Volume";
    default:
        return "DiskDrive";
    }
}

// An identifier part: trimmed, without backslashes (the separator) and control characters.
std::string cleanPart(const std::string& text)
{
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise
    // be negative and be replaced as control characters.
    for (char c : text)
        out += (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
    const auto first = out.find_first_not_of(' ');
    // Text of nothing but blanks becomes empty, which driveInstanceId relies on when it tests for
    // a missing serial number or location.
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Derived from what stays the same when the drive is found again (in another order, on
// another SCSI host number, after a reboot): bus, vendor, model and serial number, or the
// physical location when there is no serial; the logical unit for multi-slot readers.
std::string driveInstanceId(const SysfsBlockDevice& disk)
{
    const std::string enumerator = disk.getEnumeratorName();
    if (enumerator == "LOOP") {
        // The offset keeps two loop devices on the same file apart. Without a backing file the
        // general form below is used.
        const std::string backing = disk.getLoopBackingFile();
        if (!backing.empty())
            return "LOOP\\" + cleanPart(backing) + "\\" + std::to_string(disk.getLoopOffset());
    }
    if (enumerator == "VIRTUAL") {
        // The first attribute with a value wins, so a UUID is preferred to a name; the kernel name
        // is the last resort because it can differ between runs.
        for (const char* attribute : {"dm/uuid", "dm/name", "md/uuid"}) {
            const std::string value = disk.readAttribute(attribute);
            if (!value.empty())
                return "VIRTUAL\\" + cleanPart(value);
        }
        return "VIRTUAL\\" + cleanPart(disk.getKernelName());
    }
    // Vendor V, model M, serial 123 and logical unit 1 give the enumerator name followed by
    // \V&M\123&1. Changing this layout changes the identifiers of known drives.
    std::string id = enumerator + "\\" + cleanPart(disk.getVendor()) + "&" + cleanPart(disk.getModel()) + "\\";
    const std::string serial = cleanPart(disk.getSerial());
    if (!serial.empty()) {
        id += serial;
    } else {
        const std::string location = cleanPart(disk.getLocation());
        // The "@" marks a location, or failing that the kernel name, standing in for the serial
        // number.
        id += "@" + (location.empty() ? cleanPart(disk.getKernelName()) : location);
    }
    const std::string lun = disk.getLun();
    if (!lun.empty())
        id += "&" + lun;
    return id;
}

bool toBytes(std::uint64_t sectors, std::uint64_t& bytes)
{
    // Tests before multiplying, since the product would wrap silently. On failure the output is
    // left untouched, so callers see the value they initialised it with.
    if (sectors > std::numeric_limits<std::uint64_t>::max() / 512)
        return false;
    bytes = sectors * 512;
    return true;
}

// Walks sysfs once and appends to the caller's queue. It keeps references to the context and the
// queue, so both must outlive it.
class Walker {
public:
    Walker(EInterfaceClass wanted, const Linux::SystemContext& context, std::deque<DeviceInfo>& out)
        : m_wanted(wanted), m_context(context), m_out(out)
    {
        // An unreadable mount table does not stop the walk; whole-disk volumes can still be found
        // by the probe.
        if (!m_mounts.load(context.mountInfoPath)) {
            KV_LOG(kTag, Log::kWarning) << "Cannot read mount table " << context.mountInfoPath;
        }
    }

    void run()
    {
        const std::string root = m_context.sysRoot + "/class/block";
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code forms report listing failures through ec instead of throwing, and
        // increment must use the same ec for the loop condition to notice them.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end && names.size() < kMaxEntries; it.increment(ec))
            names.push_back(it->path().filename().string());
        // A listing that breaks off midway still uses the names already read; only one that yields
        // nothing gives up.
        if (ec && names.empty()) {
            KV_LOG(kTag, Log::kError) << "Cannot list " << root << ": " << ec.message();
            return;
        }
        // Directory order is unspecified, so sorting gives a repeatable order. It compares bytes,
        // which puts "sdaa" before "sdb".
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            SysfsBlockDevice device(m_context, name);
            // Partitions are passed over here because addDrive reaches them through their disk;
            // listing them here too would duplicate them.
            if (!device.isPartition() && !isSkippedDisk(device))
                addDrive(device);
        }
    }

private:
    bool isMounted(std::uint32_t major, std::uint32_t minor) const
    {
        // Compares device numbers rather than paths, as one device can be reached under several
        // names.
        return std::any_of(m_mounts.getEntries().begin(), m_mounts.getEntries().end(),
                           [&](const Linux::MountEntry& e) { return e.major == major && e.minor == minor; });
    }

    // A disk without partitions that holds a file system (mounted, or found by a probe).
    bool holdsWholeDiskVolume(const SysfsBlockDevice& disk)
    {
        if (disk.getSizeSectors() == 0)
            return false;
        std::uint32_t major = 0, minor = 0;
        // The mount table is asked first, which spares a mounted disk the probe.
        if (disk.getDeviceNumber(major, minor) && isMounted(major, minor))
            return true;
        if (!m_context.probe)
            return false;
        Linux::VolumeProbeResult found;
        int error = 0;
        if (!m_context.probe->probeVolume(disk.getNodePath(), 0, 0, found, error)) {
            KV_LOG(kTag, Log::kDebug) << "Probe of " << disk.getNodePath() << " failed: " << error;
            return false;
        }
        // A partition table rules the disk out even if the probe also reported a type.
        return !found.type.empty() && found.partitionTableType.empty();
    }

    // The entry of an extended partition: the kernel lists it with a size of one or two
    // sectors so that nothing can be made on it; its logical partitions are listed apart.
    bool isExtendedContainer(const SysfsBlockDevice& part, const std::vector<std::int32_t>& numbers)
    {
        // Sizes are in 512-byte sectors. A disk with 4096-byte blocks allows 8 sectors, and one
        // with 512-byte blocks gets the minimum of 2.
        const std::uint64_t containerSectors = std::max<std::uint64_t>(2, part.getLogicalBlockSize() / 512);
        if (part.getSizeSectors() > containerSectors)
            return false;
        if (m_context.probe) {
            Linux::VolumeProbeResult found;
            int error = 0;
            // When the probe names a partition scheme, its answer is final: only a "dos" entry
            // with one of these extended types counts. If the probe fails or names no scheme, the
            // partition numbers decide below.
            if (m_context.probe->probeVolume(part.getNodePath(), 0, 0, found, error) && !found.partEntryScheme.empty())
                return found.partEntryScheme == "dos" &&
                       (found.partEntryType == "0x5" || found.partEntryType == "0xf" || found.partEntryType == "0x85");
        }
        // Without the partition table: a primary slot this small beside logical partitions.
        const std::int32_t number = part.getPartitionNumber();
        // Logical partitions are numbered from 5, so a tiny partition 2 beside a partition 5 is
        // taken for the container, while the same partition 2 without one is kept.
        return number >= 1 && number <= 4 &&
               std::any_of(numbers.begin(), numbers.end(), [](std::int32_t n) { return n >= 5; });
    }

    void addDrive(const SysfsBlockDevice& disk)
    {
        const EInterfaceClass driveClass = driveClassOf(disk.getKernelName());
        // When volumes are wanted, drives of every class must be examined, since each may
        // contribute some.
        if (m_wanted != icVolume && m_wanted != driveClass)
            return;

        DeviceInfo drive;
        drive.interfaceClass = driveClass;
        drive.instanceId = driveInstanceId(disk);
        drive.physicalDeviceObjectName = disk.getDevicePath();
        drive.enumeratorName = disk.getEnumeratorName();
        drive.deviceClassName = deviceClassNameOf(driveClass);
        drive.driverName = disk.getDriverName();
        drive.portNumber = disk.getPortNumber();
        drive.kernelName = disk.getKernelName();
        drive.diskKernelName = disk.getKernelName();
        drive.deviceNumber = disk.getDeviceNumberText();
        drive.driveClass = driveClass;
        const std::string node = disk.getNodePath();
        const std::uint32_t diskNumber = disk.getDiskNumber();
        std::uint64_t diskBytes = 0;
        // A size too large to express in bytes leaves diskBytes at 0.
        toBytes(disk.getSizeSectors(), diskBytes);

        std::vector<DeviceInfo> volumes;
        if (driveClass == icDisk) {
            drive.diskPaths.insert(node);
            collectPartitions(disk, drive, diskNumber, volumes);
            // The whole disk is considered only when no partition produced a volume, so the same
            // bytes are not listed twice.
            if (volumes.empty() && holdsWholeDiskVolume(disk)) {
                drive.extents.push_back({diskNumber, 0, diskBytes});
                volumes.push_back(wholeVolume(drive, node, diskNumber, diskBytes));
            }
        } else {
            (driveClass == icCdrom ? drive.cdromPaths : drive.floppyPaths).insert(node);
            // Every optical and floppy drive has a volume for its medium, present or not.
            volumes.push_back(wholeVolume(drive, node, diskNumber, diskBytes));
        }

        // The drive record was needed to build the volumes but is itself output only when a drive
        // class was asked for.
        if (m_wanted == icVolume) {
            for (auto& volume : volumes)
                m_out.push_back(std::move(volume));
        } else {
            m_out.push_back(std::move(drive));
        }
    }

    DeviceInfo wholeVolume(const DeviceInfo& drive, const std::string& node, std::uint32_t diskNumber,
                           std::uint64_t bytes) const
    {
        // Starts from a copy of the drive and replaces what differs. The three drive path sets are
        // cleared so that the node appears only as a volume path, while driveClass stays and still
        // tells what kind of drive holds the medium.
        DeviceInfo volume = drive;
        volume.interfaceClass = icVolume;
        volume.instanceId = drive.instanceId + "\\MEDIA";
        volume.deviceClassName = deviceClassNameOf(icVolume);
        volume.diskPaths.clear();
        volume.cdromPaths.clear();
        volume.floppyPaths.clear();
        volume.volumePaths = {node};
        volume.extents = {{diskNumber, 0, bytes}};
        return volume;
    }

    void collectPartitions(const SysfsBlockDevice& disk, DeviceInfo& drive, std::uint32_t diskNumber,
                           std::vector<DeviceInfo>& volumes)
    {
        // All partitions are read before any is judged, because isExtendedContainer needs the full
        // list of numbers to see whether logical partitions exist.
        std::vector<SysfsBlockDevice> parts;
        std::vector<std::int32_t> numbers;
        for (const auto& name : disk.getPartitionNames()) {
            parts.emplace_back(m_context, name);
            numbers.push_back(parts.back().getPartitionNumber());
        }
        for (const auto& part : parts) {
            std::uint64_t offset = 0, length = 0;
            // Skips a partition whose start, length or end does not fit in 64 bits. Subtracting
            // the offset from the maximum avoids the wrap that adding offset and length could
            // cause.
            if (!toBytes(part.getStartSector(), offset) || !toBytes(part.getSizeSectors(), length) ||
                length > std::numeric_limits<std::uint64_t>::max() - offset)
                continue;
            // Must come before the extent is recorded, or the container would count among the
            // drive's extents and volumes.
            if (isExtendedContainer(part, numbers)) {
                KV_LOG(kTag, Log::kDebug) << "Leaving out extended partition " << part.getKernelName();
                continue;
            }
            drive.extents.push_back({diskNumber, offset, length});

            DeviceInfo volume;
            volume.interfaceClass = icVolume;
            volume.partitionNumber = part.getPartitionNumber();
            // Partition 3 gets the drive's identifier followed by \PART3, so it stays as stable as
            // the drive's own.
            volume.instanceId = drive.instanceId + "\\PART" + std::to_string(volume.partitionNumber);
            volume.physicalDeviceObjectName = part.getDevicePath();
            volume.enumeratorName = drive.enumeratorName;
            volume.deviceClassName = deviceClassNameOf(icVolume);
            volume.driverName = drive.driverName;
            volume.volumePaths.insert(part.getNodePath());
            volume.extents.push_back({diskNumber, offset, length});
            volume.portNumber = drive.portNumber;
            volume.kernelName = part.getKernelName();
            volume.diskKernelName = disk.getKernelName();
            volume.deviceNumber = part.getDeviceNumberText();
            // Fixed, because addDrive collects partitions only for drives of this class.
            volume.driveClass = icDisk;
            volumes.push_back(std::move(volume));
        }
    }

    EInterfaceClass m_wanted;
    const Linux::SystemContext& m_context;
    std::deque<DeviceInfo>& m_out;
    Linux::MountTable m_mounts;
};

} // namespace

DeviceEnumerator::DeviceEnumerator(EInterfaceClass interfaceClass, const Linux::SystemContext& context)
{
    // The temporary Walker fills m_records and is gone when the statement ends, so the references
    // it keeps cannot outlive their targets.
    Walker(interfaceClass, context, m_records).run();
}

} // namespace Devices
