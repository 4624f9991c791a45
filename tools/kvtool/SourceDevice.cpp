#include "SourceDevice.h"

#include "devices/src/ImageFileMap.h"
#include "devices/src/VirtualDevice.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>

namespace KvTool {

KV::DeviceReference* findSourceDevice(KV::Kelvane& engine, const std::string& source, std::uint32_t blockSize,
                                      const char* command, std::string (*describe)(Utils::Result))
{
    const std::string lead = std::string("kvtool ") + command + ": ";
    const bool identifier = source.rfind("PD:", 0) == 0 || source.rfind("LD:", 0) == 0;
    if (!identifier) {
        // The system's own reason first: it names what is wrong with the path.
        struct stat info {};
        if (::stat(source.c_str(), &info) != 0) {
            std::cerr << lead << "cannot open '" << source << "': " << std::strerror(errno) << '\n';
            return nullptr;
        }
        if (S_ISDIR(info.st_mode)) {
            std::cerr << lead << "cannot open '" << source << "': it is a folder, not an image file or a device\n";
            return nullptr;
        }
        // A character device or a pipe opens, and the run fails later, when its output
        // may have been made already.
        if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
            std::cerr << lead << "cannot open '" << source << "': it is not an image file or a block device\n";
            return nullptr;
        }
        const Utils::Result added = engine.addVirtualDevice(source, blockSize, 0, 0);
        if (added != Utils::resOK) {
            const std::string refusal = imageMapRefusal(source);
            std::cerr << lead << "cannot open '" << source << "': " << (refusal.empty() ? describe(added) : refusal)
                      << '\n';
            return nullptr;
        }
    }
    // An image file needs no listing of the machine's disks and volumes (which reads the
    // mount table, sysfs and every disk's signature: most of a small scan's start).
    const Utils::Result refreshed = identifier ? engine.refreshDevices() : engine.refreshImageDevices();
    if (refreshed != Utils::resOK) {
        std::cerr << lead << "cannot list the devices: " << describe(refreshed) << '\n';
        return nullptr;
    }
    KV::DeviceReference* found = nullptr;
    if (identifier) {
        found = engine.findLogicalDevice(source.c_str());
        if (!found)
            found = engine.findPhysicalDevice(source.c_str());
    } else {
        found = engine.findVirtualDevice(source.c_str());
        // The manager may have tidied the path (runs of "/"): it is the only image file.
        if (!found && engine.getVirtualDeviceCount() == 1)
            found = engine.getVirtualDevice(0);
    }
    if (!found)
        std::cerr << lead << "there is no device '" << source << "' (\"kvtool devices\" lists the identifiers)\n";
    return found;
}

std::string imageMapRefusal(const std::string& image)
{
    const std::string problem = Devices::ImageFileMap::problemOf(image);
    if (problem.empty())
        return {};
    return "its copy map " + problem + "; move the map away to read the image without it";
}

void tellUnreadableBlocks(std::ostream& out, const std::string& lead, std::uint64_t blocks,
                          const KV::DeviceReference& source, const std::string& sourceName, const std::string& keptAs,
                          bool cutShort)
{
    if (blocks == 0)
        return;
    Devices::VirtualDevice* image = source.getVirtualDevice();
    const char* map = image ? image->getMapPath() : "";
    out << lead << blocks << (blocks == 1 ? " block" : " blocks") << " could not be read";
    if (map && *map)
        out << ": the map '" << map << "' lists them as unreadable on the medium the image was copied from";
    else
        out << " and read as zeros";
    out << "; the files that touch them are kept as " << keptAs << ", never as whole files\n";
    // Blocks past the end of an image cut short tell nothing of a failing medium.
    if ((map && *map) || blocks < kFailingMediumBlocks || cutShort)
        return;
    out << lead << "the medium is failing: copy it first with 'kvtool image " << sourceName
        << " COPY', which reads past its unreadable blocks (and goes on after a stop with --resume), then scan "
           "the copy\n";
}

void tellEndsBeforeVolume(std::ostream& out, const std::string& lead, std::uint64_t bytesPastEnd,
                          const KV::DeviceReference& source, const std::string& fate)
{
    if (bytesPastEnd == 0)
        return;
    const char* medium = source.getVirtualDevice() ? "image" : "device";
    out << lead << "the " << medium << " ends before its volume: " << bytesPastEnd << " bytes ("
        << fixedDecimals(static_cast<double>(bytesPastEnd) / (1 << 20), 1) << " MiB) of the volume lie past the "
        << medium << "'s end and could not be read; " << fate << '\n';
}

std::string fixedDecimals(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace KvTool
