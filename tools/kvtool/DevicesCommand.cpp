/*
 * Lists devices as text or JSON, together with image files named on the command line. The options
 * are parsed into one struct, the log is attached if asked for, and then a device manager scans,
 * takes in each image and hands out its devices for printing. An image that cannot be added is
 * reported and turns the exit status to 1, but the remaining images and the list still follow.
 */
#include "DevicesCommand.h"

#include "CommandLine.h"
#include "JsonText.h"
#include "ListedDevicesCommand.h"
#include "SourceDevice.h"
#include "ToolLog.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "devices/src/DeviceManager.h"
#include "devices/src/PropertyMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>

namespace KvTool {

namespace {

// Without --range both offsets stay 0, which is passed on to the device manager as the whole file.
struct ImageRequest {
    std::string path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t blockSize = 512;
};

struct Options {
    bool json = false;
    bool floppy = false;
    bool optical = true;
    std::string logFile;
    std::vector<ImageRequest> images;
};

// Fills options from the arguments and returns false once an error has been reported. Options that
// describe an image change the entry added last, so "--image a --range 0:512 --image b" limits
// only a.
bool parseOptions(const std::vector<std::string>& args, Options& options)
{
    // --range and --block-size describe the image named before them.
    const auto lastImage = [&options](const char* option) -> ImageRequest* {
        // With no image named yet there is nothing to describe, so the option is reported as out
        // of place.
        if (options.images.empty()) {
            reportUnknownOption("devices", option);
            return nullptr;
        }
        // The pointer holds only until the next --image grows the vector; the handlers use it at
        // once and do not keep it.
        return &options.images.back();
    };
    const std::vector<CommandOption> known = {
        flagOption("--json", options.json),
        flagOption("--floppy", options.floppy),
        flagOption("--no-optical", options.optical, false),
        textOption("--log", options.logFile),
        {"--image", true,
         [&options](const std::string& path) {
             // Only the path is set; the other members keep their defaults until a later option
             // changes them.
             options.images.push_back({path});
             return true;
         }},
        {"--range", true,
         [&lastImage](const std::string& range) {
             ImageRequest* image = lastImage("--range");
             // The order of the two numbers is checked here because parseNumberPair leaves it to
             // its caller: 100:50 is refused, 50:50 passes.
             if (image && (!parseNumberPair(range, image->start, image->end) || image->end < image->start)) {
                 std::cerr << "kvtool devices: bad range '" << range << "' (START:END in bytes)\n";
                 return false;
             }
             return image != nullptr;
         }},
        {"--block-size", true,
         [&lastImage](const std::string& text) {
             ImageRequest* image = lastImage("--block-size");
             if (image && !parseBlockSize(text, image->blockSize)) {
                 std::cerr << "kvtool devices: bad block size '" << text << "' (a power of two, at least 512)\n";
                 return false;
             }
             return image != nullptr;
         }},
    };
    return parseCommandLine("devices", args, known, nullptr);
}

// Gathers the devices behind an index-based getter, leaving out null answers so that the printing
// code can use each pointer unchecked.
template <class Getter>
void collect(std::uint32_t count, Getter get, std::vector<Devices::Device*>& out)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (Devices::Device* device = get(i))
            out.push_back(device);
}

void printText(const std::vector<Devices::Device*>& devices)
{
    for (Devices::Device* device : devices) {
        Devices::PropertyMap map;
        Devices::fillPropertyMap(device, map);
        std::cout << device->getIdentifier() << "\n";
        for (const auto& [name, value] : map)
            std::cout << "  " << name << ": " << value << "\n";
        std::cout << "\n";
    }
}

// Separators are written before each element except the first, so no comma trails and an empty
// list is still valid JSON.
void printJson(const std::vector<Devices::Device*>& devices)
{
    std::cout << "{\n  \"devices\": [";
    bool firstDevice = true;
    for (Devices::Device* device : devices) {
        Devices::PropertyMap map;
        Devices::fillPropertyMap(device, map);
        std::cout << (firstDevice ? "\n" : ",\n") << "    {\n";
        firstDevice = false;
        std::cout << "      \"identifier\": " << jsonString(device->getIdentifier()) << ",\n";
        std::cout << "      \"class\": " << jsonString(Devices::toString(device->getDeviceClass())) << ",\n";
        std::cout << "      \"properties\": {";
        bool firstProperty = true;
        for (const auto& [name, value] : map) {
            std::cout << (firstProperty ? "\n" : ",\n") << "        " << jsonString(name) << ": " << jsonString(value);
            firstProperty = false;
        }
        std::cout << "\n      }\n    }";
    }
    std::cout << "\n  ]\n}\n";
}

} // namespace

int runDevicesCommand(const std::vector<std::string>& args)
{
#ifndef KV_KVTOOL_LEAN
    // Recognised only as the first argument; the rest go to the other command without it.
    if (!args.empty() && args[0] == "--listed")
        return runListedDevicesCommand(std::vector<std::string>(args.begin() + 1, args.end()));
#endif
    Options options;
    if (!parseOptions(args, options))
        return 2;

    // Declared outside the block below, so the log outlives the device manager.
    ToolLog log;
    if (!options.logFile.empty()) {
        // The image files listed are read: the log must not overwrite one of them.
        Devices::Linux::ScanSourceGuard guard;
        for (const auto& image : options.images)
            guard.addSource(image.path);
        // A log that cannot be attached ends the command before any device is scanned.
        if (!log.attach(options.logFile, guard, "devices", std::cerr))
            return 1;
    }
    bool failed = false;

    {
        // The manager has its own destroy function, hence the custom deleter. The block ends its
        // life before the log is asked about write errors, so those cover the manager's shutdown
        // as well.
        std::unique_ptr<Devices::DeviceManager, void (*)(Devices::DeviceManager*)> manager(
            Devices::createDeviceManager(), &Devices::destroyDeviceManager);
        // Both choices are made before refresh(), so that they are in place for the scan.
        manager->setIncludeFloppy(options.floppy);
        manager->setIncludeOptical(options.optical);
        manager->refresh();
        for (const auto& image : options.images) {
            // The system's reason first: the device manager also lists an image it cannot
            // open yet, as a device that is not ready.
            struct stat info {};
            // The first cause that applies fills the reason; an empty one means that the image was
            // added.
            std::string reason;
            if (::stat(image.path.c_str(), &info) != 0)
                reason = std::strerror(errno);
            else if (S_ISDIR(info.st_mode))
                reason = "it is a folder, not an image file";
            else if (const Utils::Result result =
                         manager->addVirtualDevice(image.path.c_str(), image.start, image.end, image.blockSize);
                     result != Utils::resOK)
                reason = result == Utils::resInvalidConfiguration ? imageMapRefusal(image.path)
                    : result == Utils::resOutOfBounds    ? "the range lies beyond the end of the file"
                    : result == Utils::resAccessDenied      ? "permission denied"
                    : result == Utils::resInvalidParameter  ? "the range or block size was refused"
                                                            : "it cannot be opened as an image file";
            if (!reason.empty()) {
                failed = true;
                std::cerr << "kvtool devices: cannot add the image '" << image.path << "': " << reason << "\n";
            }
        }

        // These pointers come from the manager, so they are printed inside its block and not kept
        // beyond it.
        std::vector<Devices::Device*> devices;
        // The lambdas capture this plain pointer, since a unique_ptr cannot be copied into them.
        Devices::DeviceManager* m = manager.get();
        collect(m->getPhysicalDeviceCount(), [m](std::uint32_t i) { return m->getPhysicalDevice(i); }, devices);
        collect(m->getLogicalDeviceCount(), [m](std::uint32_t i) { return m->getLogicalDevice(i); }, devices);
        collect(m->getVirtualDeviceCount(), [m](std::uint32_t i) { return m->getVirtualDevice(i); }, devices);
        if (options.json)
            printJson(devices);
        else
            printText(devices);
    }

    // A log that could not be written in full also fails the command, even though the list has
    // been printed.
    if (!log.reportWriteError("devices", std::cerr))
        failed = true;
    return failed ? 1 : 0;
}

} // namespace KvTool
