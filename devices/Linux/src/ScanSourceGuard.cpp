#include "devices/Linux/src/ScanSourceGuard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Devices::Linux {

namespace {

// Devices stacked on devices (a partition's loop device holding a mapped volume ...) end
// well before this depth; the limit only guards against a looping sysfs.
constexpr int kMaximumDepth = 8;

std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (in)
        std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

ScanSourceGuard::ScanSourceGuard(std::string sysRoot) : m_sysRoot(std::move(sysRoot)) {}

bool ScanSourceGuard::addSource(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (S_ISBLK(info.st_mode)) {
        addBlockDevice(info.st_rdev, 0);
        addLoopDevicesBackedBy(nullptr, info.st_rdev, 0);
        return true;
    }
    const FileId file{info.st_dev, info.st_ino};
    m_files.insert(file);
    addLoopDevicesBackedBy(&file, 0, 0);
    return true;
}

// The device, its partitions, the devices built on it (holders), the disk it belongs to
// with every other volume of that disk, the devices it is built from (slaves) and, for a
// loop device, the file behind it.
void ScanSourceGuard::addBlockDevice(dev_t device, int depth)
{
    if (depth > kMaximumDepth || !m_devices.insert(device).second)
        return;
    const std::string folder = folderOf(device);
    if (folder.empty())
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        dev_t partition = 0;
        if (std::filesystem::exists(entry.path() / "partition", error) &&
            readDeviceNumber((entry.path() / "dev").string(), partition))
            addBlockDevice(partition, depth + 1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/holders", error)) {
        dev_t holder = 0;
        if (readDeviceNumber(m_sysRoot + "/class/block/" + entry.path().filename().string() + "/dev", holder))
            addBlockDevice(holder, depth + 1);
    }
    // The whole disk: a partition's disk (its parent folder), and the devices a mapped
    // device is built from (slaves), with all their partitions.
    if (std::filesystem::exists(folder + "/partition", error)) {
        dev_t disk = 0;
        if (readDeviceNumber(std::filesystem::path(folder).parent_path().string() + "/dev", disk))
            addBlockDevice(disk, depth + 1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/slaves", error)) {
        dev_t slave = 0;
        if (readDeviceNumber(m_sysRoot + "/class/block/" + entry.path().filename().string() + "/dev", slave))
            addBlockDevice(slave, depth + 1);
    }
    // Writing to the file behind a loop device writes to the device.
    const std::string backing = readSmallFile(folder + "/loop/backing_file");
    struct stat info {};
    if (!backing.empty() && ::stat(backing.c_str(), &info) == 0) {
        if (S_ISBLK(info.st_mode))
            addBlockDevice(info.st_rdev, depth + 1);
        else
            m_files.insert({info.st_dev, info.st_ino});
    }
}

// Every loop device whose backing file is the file (or whose backing device is device).
void ScanSourceGuard::addLoopDevicesBackedBy(const FileId* file, dev_t device, int depth)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_sysRoot + "/block", error)) {
        const std::string backing = readSmallFile((entry.path() / "loop" / "backing_file").string());
        struct stat info {};
        if (backing.empty() || ::stat(backing.c_str(), &info) != 0)
            continue;
        const bool backed = file ? !S_ISBLK(info.st_mode) && FileId{info.st_dev, info.st_ino} == *file
                                 : S_ISBLK(info.st_mode) && info.st_rdev == device;
        dev_t loop = 0;
        if (backed && readDeviceNumber((entry.path() / "dev").string(), loop))
            addBlockDevice(loop, depth + 1);
    }
}

// The device's folder in sysfs; empty when it has none.
std::string ScanSourceGuard::folderOf(dev_t device) const
{
    const std::string link =
        m_sysRoot + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(link, error);
    return error ? std::string() : resolved.string();
}

bool ScanSourceGuard::readDeviceNumber(const std::string& file, dev_t& device) const
{
    const std::string text = readSmallFile(file);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    try {
        device = makedev(std::stoul(text.substr(0, colon)), std::stoul(text.substr(colon + 1)));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ScanSourceGuard::isOnSource(dev_t fileSystem, ino_t inode) const
{
    return m_files.count({fileSystem, inode}) != 0 || m_devices.count(fileSystem) != 0;
}

bool ScanSourceGuard::isOnSource(const std::string& path) const
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISBLK(info.st_mode) && m_devices.count(info.st_rdev))
            return true;
        if (m_files.count({info.st_dev, info.st_ino}))
            return true;
        return m_devices.count(info.st_dev) != 0;
    }
    // Not there yet: the nearest folder above it that exists is where it would be made.
    std::filesystem::path existing = std::filesystem::path(path).lexically_normal();
    while (true) {
        const std::filesystem::path parent = existing.parent_path();
        if (parent == existing)
            return false;
        existing = parent;
        const std::string folder = existing.empty() ? std::string(".") : existing.string();
        if (::stat(folder.c_str(), &info) == 0)
            return m_devices.count(info.st_dev) != 0;
        if (existing.empty())
            return false;
    }
}

} // namespace Devices::Linux
