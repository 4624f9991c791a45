/*
 * Writes small text files and symbolic links under one temporary root and hands out their paths in
 * a SystemContext, so code that reads through that context sees the made-up machine instead of the
 * real one. addDisk writes a disk's attributes and remembers its block folder; addPartition looks
 * that folder up, so a disk has to be added before its partitions. setMountInfo and writeNode
 * replace file contents later on. The tree lives as long as the fixture and is deleted with it.
 */
#pragma once

// Builds a sysfs, /dev and mountinfo tree in a temporary folder, laid out like the
// kernel's (device folders under /sys/devices, symbolic links in /sys/class/block, a
// "device" link from each disk to its parent), so the device layer can be run on machines
// that do not exist.

#include "devices/Linux/src/SystemContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace KvTest {

struct DiskSpec {
    std::string name;        // "sdb"
    std::string parentPath;  // the device folder, "/devices/pci0000:00/.../6:0:0:0"; "/devices/virtual" for loop
    std::string dev;         // "8:16"
    std::uint64_t sizeSectors = 0;
    bool removable = false;
    bool readOnly = false;
    std::uint32_t logicalBlockSize = 512;
    // When false, addDisk writes neither the link nor deviceAttributes.
    bool deviceLink = true;  // virtual devices have none
    std::map<std::string, std::string> deviceAttributes = {}; // below <parent>: vendor, model, rev, serial
    std::map<std::string, std::string> blockAttributes = {};  // below the block folder: serial, loop/backing_file
};

class SysfsFixture {
public:
    SysfsFixture()
    {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // the fixtures of one process apart.
        m_root = std::string(::testing::TempDir()) + "/kv-sysfs-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++);
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(sysRoot() + "/class/block");
        std::filesystem::create_directories(devRoot());
        // The mountinfo file exists from the start, empty, so nothing is mounted until a test says
        // so.
        setMountInfo("");
    }
    ~SysfsFixture()
    {
        // The form with an error code does not throw when the removal fails; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    SysfsFixture(const SysfsFixture&) = delete;
    SysfsFixture& operator=(const SysfsFixture&) = delete;

    std::string root() const { return m_root; }
    std::string sysRoot() const { return m_root + "/sys"; }
    std::string devRoot() const { return m_root + "/dev"; }
    std::string mountInfoPath() const { return m_root + "/mountinfo"; }

    Devices::Linux::SystemContext context(std::shared_ptr<Devices::Linux::SystemProbe> probe) const
    {
        Devices::Linux::SystemContext c;
        c.sysRoot = sysRoot();
        c.devRoot = devRoot();
        c.mountInfoPath = mountInfoPath();
        c.probe = std::move(probe);
        return c;
    }

    // A file below the sysfs root ("/devices/.../serial"), folders made as needed.
    void writeSys(const std::string& relative, const std::string& content) const
    {
        write(sysRoot() + relative, content);
    }

    void addDisk(const DiskSpec& spec)
    {
        const std::string block = spec.parentPath + "/block/" + spec.name;
        m_blockFolders[spec.name] = block;
        writeSys(block + "/dev", spec.dev + "\n");
        writeSys(block + "/size", std::to_string(spec.sizeSectors) + "\n");
        writeSys(block + "/removable", spec.removable ? "1\n" : "0\n");
        writeSys(block + "/ro", spec.readOnly ? "1\n" : "0\n");
        writeSys(block + "/hidden", "0\n");
        writeSys(block + "/queue/logical_block_size", std::to_string(spec.logicalBlockSize) + "\n");
        writeSys(block + "/uevent", uevent(spec.dev, spec.name, "disk"));
        // Written after the standard files, so an entry named size or hidden replaces the value
        // above. A name may hold a folder, as loop/backing_file does.
        for (const auto& [name, value] : spec.blockAttributes)
            writeSys(block + "/" + name, value + "\n");
        if (spec.deviceLink) {
            for (const auto& [name, value] : spec.deviceAttributes)
                writeSys(spec.parentPath + "/" + name, value + "\n");
            // A relative target is resolved from the folder that holds the link. For the parent
            // /devices/a/6:0:0:0 and sdb that is /devices/a/6:0:0:0/block/sdb; three steps up give
            // /devices/a, and the last component leads back down to 6:0:0:0.
            std::filesystem::create_directory_symlink("../../../" + lastComponent(spec.parentPath),
                                                      sysRoot() + block + "/device");
        }
        // From /class/block two steps up reach the sysfs root, and block begins with a slash, so
        // it can follow directly. Adding the same name twice throws, as the link already exists.
        std::filesystem::create_directory_symlink("../.." + block, sysRoot() + "/class/block/" + spec.name);
        write(devRoot() + "/" + spec.name, "");
    }

    void addPartition(const std::string& disk, const std::string& name, int number, std::uint64_t start,
                      std::uint64_t sizeSectors, const std::string& dev)
    {
        // The partition's folder lies inside its disk's; at() throws for a disk not yet added.
        const std::string folder = m_blockFolders.at(disk) + "/" + name;
        writeSys(folder + "/partition", std::to_string(number) + "\n");
        writeSys(folder + "/start", std::to_string(start) + "\n");
        writeSys(folder + "/size", std::to_string(sizeSectors) + "\n");
        writeSys(folder + "/dev", dev + "\n");
        writeSys(folder + "/ro", "0\n");
        writeSys(folder + "/uevent", uevent(dev, name, "partition"));
        std::filesystem::create_directory_symlink("../.." + folder, sysRoot() + "/class/block/" + name);
        write(devRoot() + "/" + name, "");
    }

    void setMountInfo(const std::string& text) const { write(mountInfoPath(), text); }

    // Content of a device node (a plain file in the fixture).
    void writeNode(const std::string& name, const std::string& content) const { write(devRoot() + "/" + name, content); }

    static void write(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

private:
    static std::string uevent(const std::string& dev, const std::string& name, const char* type)
    {
        // For "8:16" this gives MAJOR=8 and MINOR=16; dev needs its colon.
        const auto colon = dev.find(':');
        return "MAJOR=" + dev.substr(0, colon) + "\nMINOR=" + dev.substr(colon + 1) + "\nDEVNAME=" + name +
               "\nDEVTYPE=" + type + "\n";
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    static std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    std::string m_root;
    std::map<std::string, std::string> m_blockFolders;
};

} // namespace KvTest
