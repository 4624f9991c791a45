/*
 * Answers questions about one block device by reading small sysfs files on demand and interpreting
 * their text. A kernel name is turned into a class folder, and a partition is mapped to its disk
 * through the resolved folder, because drive-wide facts such as model or block size live there.
 * Bus type, USB port, location and logical unit come from matching the folder names along the
 * disk's resolved device path, which the small name predicates at the top classify. Objects hold
 * just two root paths and the name, so calls need no particular order, but two calls may see
 * different states of the system.
 */
#include "devices/Linux/src/SysfsBlockDevice.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace Devices::Linux {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAttributeBytes = 4096;

// At most max bytes of a file; empty when it cannot be read.
std::string readSmallFile(const std::string& path, std::size_t max)
{
    // O_NONBLOCK keeps the open from hanging if the path turns out to be a FIFO, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string data(max, '\0');
    std::size_t used = 0;
    // One read may return less than asked for, so reading goes on until the end of the file, an
    // error or max; after an error the bytes already read are still returned.
    while (used < max) {
        const ssize_t n = ::read(fd, data.data() + used, max - used);
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(used);
    return data;
}

std::string trimWhite(const std::string& text)
{
    const char* white = " \t\r\n";
    const auto first = text.find_first_not_of(white);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(white);
    return text.substr(first, last - first + 1);
}

// The whole text must be decimal digits: "12 " and "-1" fail, so callers trim first. Empty text,
// text without a leading digit and a number beyond 64 bits leave value untouched, which is why
// callers set it to 0 beforehand.
bool parseUnsigned(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool isDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "host6"
bool isScsiHost(const std::string& name) { return name.size() > 4 && name.compare(0, 4, "host") == 0 && isDigits(name.substr(4)); }

// n:n:n with an optional prefix ("target6:0:0")
bool isColonNumbers(const std::string& text, int count)
{
    int parts = 0;
    std::size_t pos = 0;
    // The bound includes text.size() so that a trailing colon yields one more, empty piece, which
    // isDigits refuses. "6:0:0:0" gives four pieces and leaves pos at 8, past the size of 7, which
    // ends the loop.
    while (pos <= text.size()) {
        const auto end = std::min(text.find(':', pos), text.size());
        if (!isDigits(text.substr(pos, end - pos)))
            return false;
        ++parts;
        pos = end + 1;
    }
    return parts == count;
}

bool isScsiTarget(const std::string& name)
{
    return name.size() > 6 && name.compare(0, 6, "target") == 0 && isColonNumbers(name.substr(6), 3);
}

bool isScsiAddress(const std::string& name) { return isColonNumbers(name, 4); }

// "1-4", "1-4.2" (a USB device; interfaces such as "1-4:1.0" are not)
bool isUsbDeviceName(const std::string& name)
{
    // A root hub such as "usb1" has no dash and is refused here. For "1-4.2" the pieces after the
    // dash are "4" and "2"; for the interface "1-4:1.0" the first piece is "4:1", which is not all
    // digits.
    const auto dash = name.find('-');
    if (dash == std::string::npos || !isDigits(name.substr(0, dash)))
        return false;
    std::size_t pos = dash + 1;
    while (pos <= name.size()) {
        const auto end = std::min(name.find('.', pos), name.size());
        if (!isDigits(name.substr(pos, end - pos)))
            return false;
        pos = end + 1;
    }
    return true;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Requires at least one digit and nothing else after the prefix, so "mmc0" matches "mmc" while
// "mmcblk0" does not.
bool isNumbered(const std::string& name, const char* prefix)
{
    const std::string p(prefix);
    return name.size() > p.size() && startsWith(name, prefix) && isDigits(name.substr(p.size()));
}

// The error_code form reports a missing path or a broken link as an empty text instead of
// throwing, which happens when a device is unplugged between two calls.
std::string canonicalOrEmpty(const std::string& path)
{
    std::error_code ec;
    const auto resolved = fs::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

// Printable ASCII of a SCSI unit serial number page (0x80).
std::string parseSerialPage(const std::string& page)
{
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
        return {};
    // Bytes 2 and 3 hold the length of the serial, high byte first, and the text starts at byte 4.
    // The length is capped by what was really read: a page claiming 20 bytes with only 12 present
    // yields 8, so the loop stays inside the page.
    const std::size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    const std::size_t available = std::min(length, page.size() - 4);
    std::string serial;
    for (std::size_t i = 0; i < available; ++i) {
        const char c = page[4 + i];
        if (c >= 0x20 && c < 0x7F)
            serial += c;
    }
    return trimWhite(serial);
}

} // namespace

SysfsBlockDevice::SysfsBlockDevice(const SystemContext& context, std::string kernelName)
    : m_sysRoot(context.sysRoot), m_devRoot(context.devRoot), m_name(std::move(kernelName))
{
}

std::string SysfsBlockDevice::classPath() const { return m_sysRoot + "/class/block/" + m_name; }

// Folder for attributes that exist once per drive. When a partition's disk cannot be determined,
// the partition's own folder is used, where such attributes are usually missing and so read as
// empty.
std::string SysfsBlockDevice::diskClassPath() const
{
    if (!isPartition())
        return classPath();
    const std::string disk = getDiskName();
    return disk.empty() ? classPath() : m_sysRoot + "/class/block/" + disk;
}

bool SysfsBlockDevice::exists() const { return ::access(classPath().c_str(), F_OK) == 0; }

// The kernel puts a "partition" file only into the folders of partitions, so its presence is the
// test; the name is not parsed, as "nvme0n1" also ends in a digit.
bool SysfsBlockDevice::isPartition() const { return ::access((classPath() + "/partition").c_str(), F_OK) == 0; }

std::string SysfsBlockDevice::getDiskName() const
{
    if (!isPartition())
        return m_name;
    // Entries of class/block are symbolic links. Resolved, a partition's folder lies inside its
    // disk's, so ".../block/sdb/sdb1" gives "sdb". The result is empty when the link cannot be
    // resolved.
    const std::string resolved = canonicalOrEmpty(classPath());
    if (resolved.empty())
        return {};
    return fs::path(resolved).parent_path().filename().string();
}

std::string SysfsBlockDevice::readAttribute(const std::string& relative) const
{
    return trimWhite(readSmallFile(classPath() + "/" + relative, kMaxAttributeBytes));
}

bool SysfsBlockDevice::readNumber(const std::string& relative, std::uint64_t& value) const
{
    // Cleared first so that a missing attribute leaves 0 even for callers that ignore the result.
    value = 0;
    return parseUnsigned(readAttribute(relative), value);
}

std::string SysfsBlockDevice::driveAttribute(const std::string& relative) const
{
    return trimWhite(readSmallFile(diskClassPath() + "/" + relative, kMaxAttributeBytes));
}

std::uint64_t SysfsBlockDevice::getSizeSectors() const
{
    std::uint64_t value = 0;
    readNumber("size", value);
    return value;
}

std::uint32_t SysfsBlockDevice::getLogicalBlockSize() const
{
    std::uint64_t value = 0;
    if (!parseUnsigned(driveAttribute("queue/logical_block_size"), value))
        return 512;
    // A power of two from 512 bytes to 64 KiB; anything else is not a block size.
    if (value < 512 || value > 65536 || (value & (value - 1)) != 0)
        return 512;
    return static_cast<std::uint32_t>(value);
}

bool SysfsBlockDevice::isRemovable() const { return driveAttribute("removable") == "1"; }

bool SysfsBlockDevice::isReadOnly() const { return readAttribute("ro") == "1" || driveAttribute("ro") == "1"; }

bool SysfsBlockDevice::isHidden() const { return readAttribute("hidden") == "1"; }

bool SysfsBlockDevice::getDeviceNumber(std::uint32_t& major, std::uint32_t& minor) const
{
    major = minor = 0;
    const std::string text = readAttribute("dev");
    const auto colon = text.find(':');
    std::uint64_t ma = 0, mi = 0;
    // Both halves must parse and fit 32 bits before either output is set, so a failure leaves both
    // at 0 and the casts below lose nothing.
    if (colon == std::string::npos || !parseUnsigned(text.substr(0, colon), ma) ||
        !parseUnsigned(text.substr(colon + 1), mi) || ma > 0xFFFFFFFFu || mi > 0xFFFFFFFFu)
        return false;
    major = static_cast<std::uint32_t>(ma);
    minor = static_cast<std::uint32_t>(mi);
    return true;
}

std::string SysfsBlockDevice::getDeviceNumberText() const
{
    std::uint32_t major = 0, minor = 0;
    if (!getDeviceNumber(major, minor))
        return {};
    return std::to_string(major) + ":" + std::to_string(minor);
}

std::uint32_t SysfsBlockDevice::getDiskNumber() const
{
    // A temporary object for the whole disk lets a partition report its disk's number. The
    // constructor takes just the two roots from the context, so the other members can stay empty.
    const SysfsBlockDevice disk(SystemContext{m_sysRoot, m_devRoot, {}, {}, {}}, getDiskName());
    std::uint32_t major = 0, minor = 0;
    // The result packs 12 bits of major above 20 bits of minor, and larger values would overlap.
    // For 8:16 it is 8 * 1048576 + 16 = 8388624.
    if (!disk.getDeviceNumber(major, minor) || major >= (1u << 12) || minor >= (1u << 20))
        return 0xFFFFFFFFu;
    return (major << 20) | minor;
}

std::int32_t SysfsBlockDevice::getPartitionNumber() const
{
    std::uint64_t value = 0;
    if (!isPartition() || !readNumber("partition", value) || value > 0x7FFFFFFF)
        return -1;
    return static_cast<std::int32_t>(value);
}

std::uint64_t SysfsBlockDevice::getStartSector() const
{
    std::uint64_t value = 0;
    readNumber("start", value);
    return value;
}

std::string SysfsBlockDevice::getDevicePath() const
{
    const std::string resolved = canonicalOrEmpty(classPath());
    const std::string root = canonicalOrEmpty(m_sysRoot);
    // The slash check makes the root match as a whole folder name: with the root "/sys", a path
    // below "/system" has the same first four characters but is not inside it. The root is
    // resolved too, since it may itself be reached through a link.
    if (resolved.empty() || root.empty() || resolved.size() <= root.size() || resolved.compare(0, root.size(), root) != 0 ||
        resolved[root.size()] != '/')
        return "/class/block/" + m_name;
    return resolved.substr(root.size());
}

std::string SysfsBlockDevice::getNodePath() const
{
    // DEVNAME in uevent is the node's name below /dev; names with a '!' in sysfs use a
    // subfolder there.
    std::string name;
    const std::string uevent = readSmallFile(classPath() + "/uevent", kMaxAttributeBytes);
    std::size_t pos = 0;
    while (pos < uevent.size()) {
        auto end = uevent.find('\n', pos);
        if (end == std::string::npos)
            end = uevent.size();
        const std::string line = uevent.substr(pos, end - pos);
        if (startsWith(line, "DEVNAME="))
            name = line.substr(8);
        pos = end + 1;
    }
    // An absolute name or one with ".." could lead outside the /dev root, so it is dropped like a
    // missing one and the name is derived from the kernel name: "cciss!c0d0" becomes "cciss/c0d0".
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) {
        name = m_name;
        std::replace(name.begin(), name.end(), '!', '/');
    }
    return m_devRoot + "/" + name;
}

std::vector<std::string> SysfsBlockDevice::getPartitionNames() const
{
    std::vector<std::pair<std::uint64_t, std::string>> found;
    const std::string resolved = canonicalOrEmpty(classPath());
    if (resolved.empty())
        return {};
    std::error_code ec;
    // Partitions are subfolders of the disk's folder with a "partition" file holding their number.
    // Other entries, such as "queue", have none and are skipped. An error while iterating ends the
    // loop and keeps what was found.
    for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t number = 0;
        const std::string text = trimWhite(readSmallFile(it->path().string() + "/partition", kMaxAttributeBytes));
        if (parseUnsigned(text, number))
            found.emplace_back(number, it->path().filename().string());
        if (found.size() > 4096)
            break;
    }
    // Pairs sort by number first, so "sda2" comes before "sda10", which sorting by name would
    // reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [number, name] : found)
        names.push_back(std::move(name));
    return names;
}

std::string SysfsBlockDevice::getVendor() const { return driveAttribute("device/vendor"); }

std::string SysfsBlockDevice::getModel() const
{
    std::string model = driveAttribute("device/model");
    if (model.empty())
        model = driveAttribute("device/name"); // memory cards
    return model;
}

std::string SysfsBlockDevice::getRevision() const
{
    // The attribute name depends on the driver, so the first one with a text wins.
    for (const char* name : {"device/rev", "device/firmware_rev", "device/fwrev"}) {
        std::string revision = driveAttribute(name);
        if (!revision.empty())
            return revision;
    }
    return {};
}

std::string SysfsBlockDevice::getSerial() const
{
    // virtio disks, then NVMe and memory cards, then the SCSI unit serial page, then the
    // USB device the drive is part of.
    for (const char* name : {"serial", "device/serial"}) {
        std::string serial = driveAttribute(name);
        if (!serial.empty())
            return serial;
    }
    // Read without trimming, because the page is binary and its header must stay at fixed
    // positions; 260 bytes are the 4-byte header and up to 256 bytes of serial.
    std::string serial = parseSerialPage(readSmallFile(diskClassPath() + "/device/vpd_pg80", 260));
    if (!serial.empty())
        return serial;
    const std::string usb = findUsbDevicePath();
    if (!usb.empty())
        return trimWhite(readSmallFile(usb + "/serial", kMaxAttributeBytes));
    return {};
}

std::string SysfsBlockDevice::getMediaSerial() const
{
    if (getEnumeratorName() != "MMC")
        return {};
    // "0x1A2B3C4D" becomes "1a2b3c4d". A single character that is not hexadecimal discards the
    // whole serial, so the result is either pure lowercase hexadecimal or empty.
    std::string serial = driveAttribute("device/serial");
    if (startsWith(serial, "0x") || startsWith(serial, "0X"))
        serial.erase(0, 2);
    for (char& c : serial) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    return serial;
}

// Folder names on the way from the sysfs root to the whole disk, outermost first, without empty
// pieces. Starting from the disk makes a partition give the same answers as its drive.
std::vector<std::string> SysfsBlockDevice::devicePathComponents() const
{
    std::vector<std::string> parts;
    const std::string path = SysfsBlockDevice(SystemContext{m_sysRoot, m_devRoot, {}, {}, {}}, getDiskName()).getDevicePath();
    std::size_t pos = 0;
    while (pos < path.size()) {
        auto end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::string SysfsBlockDevice::getEnumeratorName() const
{
    const auto parts = devicePathComponents();
    const std::string disk = getDiskName();
    // The order of the tests decides, since one path can match several. A USB stick has both
    // "usb1" and "host6" and must be USBSTOR, and SATA disks also sit below a SCSI host, so the
    // plain SCSI test comes last.
    auto any = [&](auto predicate) { return std::any_of(parts.begin(), parts.end(), predicate); };
    if (any([](const std::string& p) { return isNumbered(p, "usb"); }))
        return "USBSTOR";
    if (any([](const std::string& p) { return isNumbered(p, "fw") || startsWith(p, "firewire"); }))
        return "SBP2";
    if (any([](const std::string& p) { return isNumbered(p, "ata"); }))
        return isNumbered(disk, "sr") ? "IDE" : "ATA";
    if (any([](const std::string& p) { return startsWith(p, "nvme"); }))
        return "NVME";
    if (any([](const std::string& p) { return isNumbered(p, "mmc") || startsWith(p, "mmc_host"); }))
        return "MMC";
    if (any([](const std::string& p) { return isNumbered(p, "virtio"); }))
        return "VIRTIO";
    if (isNumbered(disk, "fd"))
        return "FDC";
    if (parts.size() >= 2 && parts[0] == "devices" && parts[1] == "virtual")
        return isNumbered(disk, "loop") ? "LOOP" : "VIRTUAL";
    if (any([](const std::string& p) { return isScsiHost(p); }))
        return "SCSI";
    return "OTHER";
}

std::string SysfsBlockDevice::getDriverName() const
{
    std::error_code ec;
    // The link's target ends in the driver's name, so only its last part is kept; a device without
    // a bound driver has no link and gives an empty text.
    const auto target = fs::read_symlink(diskClassPath() + "/device/driver", ec);
    return ec ? std::string() : target.filename().string();
}

std::string SysfsBlockDevice::findUsbDevicePath() const
{
    const auto parts = devicePathComponents();
    std::string path = m_sysRoot;
    std::string found;
    // The path is rebuilt piece by piece below the sysfs root so that the match is a folder that
    // can be read. Behind a hub both "1-4" and "1-4.2" match, and the later one is the drive's own
    // device.
    for (const auto& part : parts) {
        path += "/" + part;
        if (isUsbDeviceName(part))
            found = path; // the nearest one to the drive wins
    }
    return found;
}

std::uint32_t SysfsBlockDevice::getPortNumber() const
{
    const std::string usb = findUsbDevicePath();
    if (usb.empty())
        return 0;
    const std::string name = fs::path(usb).filename().string();
    const auto cut = name.find_last_of("-.");
    std::uint64_t port = 0;
    if (cut == std::string::npos || !parseUnsigned(name.substr(cut + 1), port))
        return 0;
    return static_cast<std::uint32_t>(port & 0xFF);
}

std::string SysfsBlockDevice::getLocation() const
{
    std::string location;
    // For ".../usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0/block/sdb" the result ends in
    // "usb1/1-4/1-4:1.0". Stopping at "block" leaves out the disk name, which can also change
    // between connections.
    for (const auto& part : devicePathComponents()) {
        if (part == "block")
            break;
        if (part == "devices" && location.empty())
            continue;
        if (isScsiHost(part) || isScsiTarget(part) || isScsiAddress(part))
            continue;
        location += (location.empty() ? "" : "/") + part;
    }
    return location;
}

std::string SysfsBlockDevice::getLun() const
{
    // The address reads host:channel:target:unit, so "6:0:0:1" gives "1".
    for (const auto& part : devicePathComponents())
        if (isScsiAddress(part))
            return part.substr(part.rfind(':') + 1);
    return {};
}

// Both loop attributes are read from the disk's folder, so a partition such as "loop0p1" reports
// those of "loop0".
std::string SysfsBlockDevice::getLoopBackingFile() const { return driveAttribute("loop/backing_file"); }

std::uint64_t SysfsBlockDevice::getLoopOffset() const
{
    std::uint64_t value = 0;
    parseUnsigned(driveAttribute("loop/offset"), value);
    return value;
}

} // namespace Devices::Linux
