#include "ScanCommand.h"

#include "ScanListener.h"
#include "core/src/LogDispatcherFILE.h"
#include "core/src/LogEntry.h"
#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <memory>

namespace KvTool {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
}

struct Options {
    bool content = false;
    bool overlapping = true;
    std::string source;
    std::string outputFolder;
    std::string types = "all";
    std::uint32_t blockSize = 512;
    std::uint32_t cacheMiB = 0; // 0: the engine's default
    // In-block offsets tried at every block; both 0: the engine's default [0, 1).
    std::uint32_t sectorBegin = 0;
    std::uint32_t sectorEnd = 0;
    std::string logFile;
};

template <class T>
bool parseNumber(const std::string& text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

void printScanUsage()
{
    std::cerr << "usage: kvtool scan --content IMAGE OUTDIR [--overlapping|--non-overlapping]\n"
                 "                   [--types all|LIST] [--block-size N] [--sector-range B:E]\n"
                 "                   [--cache-size MIB] [--log FILE]\n"
                 "  IMAGE is an image file or a device identifier (PD:... or LD:...);\n"
                 "  LIST names file types by short name, description or extension, or content\n"
                 "  types by name, separated by commas, in any case;\n"
                 "  --sector-range sets the in-block byte offsets tried at every block (default 0:1).\n";
}

bool parseOptions(const std::vector<std::string>& args, Options& options)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--content") {
            options.content = true;
        } else if (arg == "--overlapping") {
            options.overlapping = true;
        } else if (arg == "--non-overlapping") {
            options.overlapping = false;
        } else if (arg == "--types" && hasValue) {
            options.types = args[++i];
        } else if (arg == "--log" && hasValue) {
            options.logFile = args[++i];
        } else if (arg == "--block-size" && hasValue) {
            const std::string& text = args[++i];
            if (!parseNumber(text, options.blockSize) || options.blockSize == 0) {
                std::cerr << "kvtool scan: bad block size '" << text << "'\n";
                return false;
            }
        } else if (arg == "--sector-range" && hasValue) {
            const std::string& text = args[++i];
            const std::size_t colon = text.find(':');
            if (colon == std::string::npos || !parseNumber(text.substr(0, colon), options.sectorBegin) ||
                !parseNumber(text.substr(colon + 1), options.sectorEnd) || options.sectorBegin >= options.sectorEnd) {
                std::cerr << "kvtool scan: bad sector range '" << text << "' (BEGIN:END, in-block byte offsets)\n";
                return false;
            }
        } else if (arg == "--cache-size" && hasValue) {
            const std::string& text = args[++i];
            if (!parseNumber(text, options.cacheMiB) || options.cacheMiB == 0 || options.cacheMiB > 4095) {
                std::cerr << "kvtool scan: bad cache size '" << text << "' (MiB, 1 to 4095)\n";
                return false;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "kvtool scan: unknown option '" << arg << "'\n";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (!options.content) {
        std::cerr << "kvtool scan: only the content scan (--content) is available\n";
        return false;
    }
    if (positional.size() != 2) {
        printScanUsage();
        return false;
    }
    options.source = positional[0];
    options.outputFolder = positional[1];
    return true;
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool sameNameCaseless(const std::string& a, const char* b)
{
    return b && upperAscii(a) == upperAscii(b);
}

// Enables the file types the list names ("all", the default, keeps every one). A name is a
// file type's short name, its catalogue description or the extension the scan writes for
// it, or the name of a content type, in any case. A name selects every file type of the
// content type that finds it: the content scan tells those apart only by what the file
// says of itself (an MP4 file with a video brand comes out as .m4v), so asking for one
// must not lose the others. An unknown name is an error that lists the valid ones.
bool selectTypes(KV::Kelvane& engine, const std::string& list)
{
    if (upperAscii(list) == "ALL")
        return true;
    using ContentRecognition::kContentTypeRecords;
    std::vector<bool> wanted(engine.getFileTypeCount(), false);
    const auto selectContentType = [&](const ContentRecognition::ContentTypeRecord& record) {
        for (std::uint32_t id : record.fileTypes) {
            if (id == 0)
                break;
            for (std::uint32_t i = 0; i < engine.getFileTypeCount(); ++i)
                if (engine.getFileType(i) == id)
                    wanted[i] = true;
        }
    };
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        start = comma + 1;
        if (name.empty())
            continue;
        bool matched = false;
        for (const ContentRecognition::ContentTypeRecord& record : kContentTypeRecords) {
            bool names = sameNameCaseless(name, record.name);
            for (std::size_t k = 0; !names && k < std::size(record.fileTypes) && record.fileTypes[k] != 0; ++k) {
                const FileInf::FileTypeInfo& info = FileInf::getFileTypeInfo(record.fileTypes[k]);
                names = sameNameCaseless(name, info.shortName) || sameNameCaseless(name, info.description) ||
                        sameNameCaseless(name, info.extension);
            }
            if (names) {
                selectContentType(record);
                matched = true;
            }
        }
        if (!matched) {
            std::cerr << "kvtool scan: unknown file type '" << name << "'; valid names (or their extensions):";
            for (std::uint32_t i = 0; i < engine.getFileTypeCount(); ++i)
                std::cerr << (i == 0 ? " " : ", ") << FileInf::getFileTypeName(engine.getFileType(i));
            std::cerr << '\n';
            return false;
        }
    }
    for (std::uint32_t i = 0; i < engine.getFileTypeCount(); ++i)
        engine.setFileTypeEnabled(engine.getFileType(i), wanted[i]);
    return true;
}

// The device to scan: a disk or volume by identifier, else the image file at the path.
KV::DeviceReference* findSource(KV::Kelvane& engine, const Options& options)
{
    const bool identifier = options.source.rfind("PD:", 0) == 0 || options.source.rfind("LD:", 0) == 0;
    if (!identifier) {
        const Utils::Result added = engine.addVirtualDevice(options.source, options.blockSize, 0, 0);
        if (added != Utils::resOK) {
            std::cerr << "kvtool scan: cannot open '" << options.source << "': " << Utils::resultName(added) << '\n';
            return nullptr;
        }
    }
    if (engine.refreshDevices() != Utils::resOK)
        return nullptr;
    KV::DeviceReference* found = identifier ? engine.findLogicalDevice(options.source.c_str()) : nullptr;
    if (identifier && !found)
        found = engine.findPhysicalDevice(options.source.c_str());
    if (!identifier) {
        found = engine.findVirtualDevice(options.source.c_str());
        // The manager may have tidied the path (runs of "/"): it is the only image file.
        if (!found && engine.getVirtualDeviceCount() == 1)
            found = engine.getVirtualDevice(0);
    }
    if (!found)
        std::cerr << "kvtool scan: no device '" << options.source << "'\n";
    return found;
}

bool sameFileSystem(dev_t folderDevice, const char* node)
{
    struct stat nodeStat {};
    return node && *node && ::stat(node, &nodeStat) == 0 && S_ISBLK(nodeStat.st_mode) &&
           nodeStat.st_rdev == folderDevice;
}

// Nothing may be written to the device being scanned: refuse an output folder on it (on a
// disk, on any of its volumes).
bool outputOnScannedDevice(KV::Kelvane& engine, KV::DeviceReference& source, const std::string& folder)
{
    // The folder, or the nearest folder above it that exists (where it would be made).
    struct stat folderStat {};
    std::filesystem::path existing(folder);
    while (::stat(existing.empty() ? "." : existing.c_str(), &folderStat) != 0) {
        if (existing.empty() || existing == existing.parent_path())
            return false;
        existing = existing.parent_path();
    }
    if (sameFileSystem(folderStat.st_dev, source.getUniquePath()))
        return true;
    if (Devices::PhysicalDevice* disk = source.getPhysicalDevice()) {
        for (std::uint32_t i = 0; i < disk->getLogicalDeviceCount(); ++i) {
            KV::DeviceReference* volume = engine.findLogicalDevice(disk->getLogicalDeviceIdentifier(i));
            if (volume && sameFileSystem(folderStat.st_dev, volume->getUniquePath()))
                return true;
        }
    }
    return false;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

int runScanCommand(const std::vector<std::string>& args)
{
    Options options;
    if (!parseOptions(args, options))
        return 2;
    std::unique_ptr<Log::LogDispatcherFILE> log;
    if (!options.logFile.empty()) {
        log = std::make_unique<Log::LogDispatcherFILE>(options.logFile);
        Log::setDispatcher(log.get());
    }
    struct LogReset {
        bool active;
        ~LogReset()
        {
            if (active)
                Log::setDispatcher(nullptr);
        }
    } logReset{log != nullptr};

    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    if (!selectTypes(*engine, options.types))
        return 2;
    if (options.cacheMiB != 0 && engine->setCacheSize(options.cacheMiB << 20) != Utils::resOK) {
        std::cerr << "kvtool scan: the read cache needs at least 1 MiB\n";
        return 2;
    }
    KV::DeviceReference* source = findSource(*engine, options);
    if (!source)
        return 1;
    // Checked before the folder is made: even that would write to the device.
    if (outputOnScannedDevice(*engine, *source, options.outputFolder)) {
        std::cerr << "kvtool scan: '" << options.outputFolder << "' lies on the device being scanned\n";
        return 1;
    }
    struct stat folderStat {};
    if (::stat(options.outputFolder.c_str(), &folderStat) != 0) {
        if (::mkdir(options.outputFolder.c_str(), 0700) != 0) {
            std::cerr << "kvtool scan: cannot create '" << options.outputFolder << "'\n";
            return 1;
        }
    } else if (!S_ISDIR(folderStat.st_mode)) {
        std::cerr << "kvtool scan: '" << options.outputFolder << "' is not a folder\n";
        return 1;
    }
    KV::applyScanMode(*engine, options.overlapping ? KV::smContentOverlapping : KV::smContentNonOverlapping);
    if (options.sectorEnd != 0)
        engine->setSectorRange(options.sectorBegin, options.sectorEnd);

    ScanListener listener(options.outputFolder, std::cerr, g_interrupted);
    engine->setEventHandler(&listener);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    const auto started = std::chrono::steady_clock::now();
    const Utils::Result result = engine->scan(source);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::sigaction(SIGINT, &previous, nullptr);
    engine->setEventHandler(nullptr);

    if (listener.getDefectiveBlocks() != 0)
        std::cerr << "scan: " << listener.getDefectiveBlocks() << " unreadable blocks were read as zeros\n";
    if (listener.getFailedFiles() != 0)
        std::cerr << "scan: " << listener.getFailedFiles() << " files could not be saved\n";
    if (!listener.getFatalError().empty())
        std::cerr << "kvtool scan: " << listener.getFatalError() << '\n';
    if (result != Utils::resOK && result != Utils::resCancelled) {
        std::cerr << "kvtool scan: scan failed: " << Utils::resultName(result) << '\n';
        return 1;
    }
    const double rate = seconds > 0 ? static_cast<double>(listener.getDone()) / seconds / 1e6 : 0.0;
    std::cout << "found " << listener.getSavedFiles() << " files, " << listener.getSavedBytes() << " bytes, "
              << fixed(seconds, 3) << " s, " << fixed(rate, 1) << " MB/s" << std::endl;
    if (result == Utils::resCancelled)
        return g_interrupted.load() ? 130 : 1;
    return 0;
}

} // namespace KvTool
