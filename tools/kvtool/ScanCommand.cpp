#include "ScanCommand.h"

#include "StopRelay.h"
#include "StopSignals.h"

#include "CommandLine.h"
#include "FileSystemScanListener.h"
#include "DescriptorOutBuffer.h"
#include "LogNotice.h"
#include "ScanListener.h"
#include "SourceDevice.h"
#include "ToolLog.h"
#include "core/src/HeldFolder.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/PartRecord.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/UniqueFd.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "engine/src/FileSystems/LayoutAnalyzerImpl.h"
#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "engine/src/ScanSources.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace KvTool {

namespace {

struct Options {
    bool content = false;
    bool fileSystem = false;
    int level = 1;
    int option = 0;
    bool deletedOnly = false;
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

void printScanUsage()
{
    std::cerr << "usage: kvtool scan --content IMAGE OUTDIR [--overlapping|--non-overlapping]\n"
                 "                   [--types all|LIST] [--block-size N] [--sector-range B:E]\n"
                 "                   [--cache-size MIB] [--log FILE]\n"
                 "       kvtool scan --fs IMAGE OUTDIR [--level 0|1|2] [--option 0|1|2] [--deleted-only]\n"
                 "                   [--content ...] [--block-size N] [--cache-size MIB] [--log FILE]\n"
                 "  IMAGE is an image file or a device identifier (PD:... or LD:...);\n"
                 "  LIST names file types by short name, description or extension, or content\n"
                 "  types by name, separated by commas, in any case;\n"
                 "  --sector-range sets the in-block byte offsets tried at every block (default 0:1).\n"
                 "  The file-system scan looks for FAT volumes (--level) and then reads their folders\n"
                 "  (--option):\n"
                 "    --level 0   where the MBR's partitions begin (not a GPT disk's)\n"
                 "    --level 1   the first 4096 sectors and behind each volume found (default)\n"
                 "    --level 2   every sector: also volumes whose boot sector or FATs are lost (slow)\n"
                 "    --option 0  the folders reachable from each volume's root folder (default)\n"
                 "    --option 1  also every cluster of the data area that holds a folder: deleted\n"
                 "                folders too\n"
                 "    --option 2  only the folder sectors that --level 2 recorded; --level 0 and 1\n"
                 "                record none, so there it finds little or nothing: use --option 1\n"
                 "  Exit status: 0 when everything was read and written; 1 when the scan failed or was\n"
                 "  refused; 2 for bad arguments; 3 when files could not be saved; 4 when blocks of the\n"
                 "  source could not be read (the files that touch them are kept as .partial), also\n"
                 "  where it ends before its volume (an image copied short); 130 when interrupted.\n";
}

// --level and --option of the file-system scan: 0, 1 or 2.
CommandOption levelOption(std::string_view name, int& target)
{
    return {name, true, [name, &target](const std::string& text) {
                std::uint32_t value = 0;
                if (!parseNumber(text, value) || value > 2) {
                    std::cerr << "kvtool scan: bad " << name.substr(2) << " '" << text << "' (0, 1 or 2)\n";
                    return false;
                }
                target = static_cast<int>(value);
                return true;
            }};
}

bool parseOptions(const std::vector<std::string>& args, Options& options)
{
    const std::vector<CommandOption> known = {
        flagOption("--content", options.content),
        flagOption("--fs", options.fileSystem),
        flagOption("--deleted-only", options.deletedOnly),
        levelOption("--level", options.level),
        levelOption("--option", options.option),
        flagOption("--overlapping", options.overlapping),
        flagOption("--non-overlapping", options.overlapping, false),
        {"--types", true,
         [&options](const std::string& text) {
             options.types = text;
             if (options.types.find_first_not_of(", ") == std::string::npos) {
                 std::cerr << "kvtool scan: --types needs at least one file type (or \"all\")\n";
                 return false;
             }
             return true;
         }},
        textOption("--log", options.logFile),
        {"--block-size", true,
         [&options](const std::string& text) {
             if (!parseBlockSize(text, options.blockSize)) {
                 std::cerr << "kvtool scan: bad block size '" << text << "' (a power of two, at least 512)\n";
                 return false;
             }
             return true;
         }},
        {"--sector-range", true,
         [&options](const std::string& text) {
             if (!parseNumberPair(text, options.sectorBegin, options.sectorEnd) ||
                 options.sectorBegin >= options.sectorEnd) {
                 std::cerr << "kvtool scan: bad sector range '" << text << "' (BEGIN:END, in-block byte offsets)\n";
                 return false;
             }
             return true;
         }},
        {"--cache-size", true,
         [&options](const std::string& text) {
             if (!parseNumber(text, options.cacheMiB) || options.cacheMiB == 0 || options.cacheMiB > 4095) {
                 std::cerr << "kvtool scan: bad cache size '" << text << "' (MiB, 1 to 4095)\n";
                 return false;
             }
             return true;
         }},
    };
    std::vector<std::string> positional;
    if (!parseCommandLine("scan", args, known, &positional))
        return false;
    if (!options.content && !options.fileSystem) {
        std::cerr << "kvtool scan: choose --content, --fs or both\n";
        return false;
    }
    if (positional.size() != 2) {
        printScanUsage();
        return false;
    }
    options.source = positional[0];
    options.outputFolder = positional[1];
    if (options.source.empty() || options.outputFolder.empty()) {
        printScanUsage();
        return false;
    }
    if (options.sectorEnd > options.blockSize) {
        std::cerr << "kvtool scan: the sector range must lie within one block of " << options.blockSize << " bytes\n";
        return false;
    }
    if (options.fileSystem && options.option == 2 && options.level != 2)
        std::cerr << "kvtool scan: warning: --option 2 reads the folder sectors that --level 2 records; --level "
                  << options.level << " records none, so it finds little or nothing: use --option 1\n";
    return true;
}

bool sameNameCaseless(const std::string& a, const char* b)
{
    return b && Utils::toUpperASCII(a) == Utils::toUpperASCII(b);
}

// Enables the file types the list names ("all", the default, keeps every one). A name is a
// file type's short name, its catalogue description or the extension the scan writes for
// it, or the name of a content type, in any case. A name selects every file type of the
// content type that finds it: the content scan tells those apart only by what the file
// says of itself (an MP4 file with a video brand comes out as .m4v), so asking for one
// must not lose the others. An unknown name is an error that lists the valid ones.
bool selectTypes(KV::Kelvane& engine, const std::string& list)
{
    if (Utils::toUpperASCII(list) == "ALL")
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

// A result code as the end of a sentence for the user.
const char* describeResult(Utils::Result result)
{
    switch (result) {
    case Utils::resNotReady:
        return "it cannot be opened for reading (no medium, or not an image file or a block device)";
    case Utils::resAccessDenied:
        return "permission denied";
    case Utils::resNotFound:
        return "no such file or device";
    case Utils::resIOError:
    case Utils::resIncompleteIO:
        return "the device reported a read error";
    case Utils::resInvalidConfiguration:
        return "the block size, sector range, level or option does not fit the device";
    case Utils::resInvalidParameter:
        return "a setting was refused (block size, cache size or range)";
    case Utils::resOutOfBounds:
        return "the range lies beyond the end of the device";
    case Utils::resBusy:
        return "another scan is running";
    case Utils::resNotImplemented:
        return "this kind of scan is not available";
    case Utils::resOutOfSpace:
        return "no space left on the output disk";
    case Utils::resReadOnly:
        return "the output disk is read-only";
    default:
        return "an internal error occurred";
    }
}

KV::DeviceReference* findSource(KV::Kelvane& engine, const Options& options)
{
    return findSourceDevice(engine, options.source, options.blockSize, "scan",
                            [](Utils::Result result) { return std::string(describeResult(result)); });
}

double rate(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

// A run stopped by the user (Ctrl-C, a termination request) says so, after whatever it
// found until then, and ends with 130; the phase names the scan that was running.
int reportInterrupted(const char* phase)
{
    std::cerr << "kvtool scan: interrupted during the " << phase << '\n';
    return 130;
}

// What became of the files that lay past the end of a source that ends before its volume,
// for each scan and both together.
constexpr const char* kFilesPastTheEnd =
    "the files that lie there are listed in the manifest and kept as <name>.partial as far as their bytes go, "
    "and those named only in folder clusters there are not found";
constexpr const char* kFindsPastTheEnd =
    "the files that lay there are not found, and one the end cuts is kept as NNNNNN.<extension>.partial";
constexpr const char* kBothPastTheEnd =
    "the files that lie there are listed in the manifest and kept as <name>.partial as far as their bytes go; "
    "those named only in folder clusters there are not found, and a find the end cuts is kept as "
    "NNNNNN.<extension>.partial";

struct FileSystemOutcome {
    int exitCode = 0; // non-zero: stop with it
    bool cancelled = false;
    // Some files could not be saved (or the manifest not written): exit status 3.
    bool incomplete = false;
    // What was written, whole or kept as NAME.partial; and of it, what is in doubt.
    std::uint64_t writtenFiles = 0;
    std::uint64_t writtenDeleted = 0;
    std::uint64_t writtenBytes = 0;
    std::uint64_t partialFiles = 0;
    // Blocks that could not be read: exit status 4 (unless 3).
    std::uint64_t unreadableBlocks = 0;
    // Bytes of the volumes past the source's end (an image copied short): exit status 4 too.
    std::uint64_t bytesPastEnd = 0;
    double seconds = 0;
    std::multimap<std::uint64_t, std::string> savedByOffset;
};

// The file-system scan into the output folder, with the manifest made there (manifestFd),
// its part files noted in the record.
FileSystemOutcome runFileSystemScan(KV::Kelvane& engine, KV::DeviceReference* source, const Options& options,
                                    const Files::HeldFolder& root, int manifestFd,
                                    const std::shared_ptr<Files::PartRecord>& record, ToolLog& log)
{
    FileSystemOutcome outcome;
    const int rootFd = root.descriptor();
    engine.setFileSystemScan(1);
    engine.setFileSystemScanLevel(options.level);
    engine.setFileSystemOption(options.option);
    engine.setOnlyDeletedFiles(options.deletedOnly);
    // Written as it comes, a buffer full at a time: a line per file.
    DescriptorOutBuffer manifestBuffer(manifestFd);
    std::ostream manifest(&manifestBuffer);
    FileSystemScanListener listener(rootFd, root.getPath(), manifest, std::cerr, StopSignals::interrupted());
    listener.recordPartsIn(record);
    // The content scan after it leaves out the finds that are files saved here.
    if (options.content)
        listener.keepSavedFiles();
    engine.setEventHandler(&listener);
    Utils::Result result = Utils::resOK;
    // The layout search says in its log when it meets a partition table it does not read.
    LogNotice gpt(FileSystems::LayoutAnalyzerImpl::kGPTNotice);
    log.watch(gpt);
    {
        // A stop signal reaches the scan at once, also while it checks a file.
        const StopRelay relay(engine);
        const auto started = std::chrono::steady_clock::now();
        result = engine.scan(source);
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    log.unwatch(gpt);
    engine.setEventHandler(nullptr);
    outcome.bytesPastEnd = engine.getBytesPastMediumEnd();
    // With the content scan to follow, the end of the run tells it once.
    if (!options.content)
        tellEndsBeforeVolume(std::cerr, "scan: ", outcome.bytesPastEnd, *source, kFilesPastTheEnd);
    // Level 0 looks only where the MBR's partitions begin: on a GPT disk it finds nothing.
    if (options.level == 0 && gpt.seen())
        std::cerr << "scan: " << FileSystems::LayoutAnalyzerImpl::kGPTNotice << ": use --level 1 or 2\n";
    const int manifestError = manifestBuffer.finish();
    const bool manifestWritten = manifestError == 0;
    if (!manifestWritten)
        std::cerr << "kvtool scan: cannot write the manifest: " << std::strerror(manifestError) << '\n';
    // With the content scan to follow, that scan, which reads every block, tells them.
    if (!options.content)
        tellUnreadableBlocks(std::cerr, "scan: ", listener.getDefectiveBlocks(), *source, options.source,
                             "<name>.partial", outcome.bytesPastEnd != 0);
    if (listener.getPartialFiles() != 0)
        std::cerr << "scan: " << listener.getPartialFiles()
                  << " files could not be recovered whole and were kept as <name>.partial\n";
    if (listener.getFailedFiles() != 0)
        std::cerr << "scan: " << listener.getFailedFiles() << " files could not be saved\n";
    if (engine.getCutDirectoryCount() != 0)
        std::cerr << "scan: " << engine.getCutDirectoryCount()
                  << " folders hold more than 65,536 entries, which FAT does not allow; the entries past that were"
                     " not read\n";
    if (!listener.getFatalError().empty())
        std::cerr << "kvtool scan: " << listener.getFatalError() << '\n';
    if (result != Utils::resOK && result != Utils::resCancelled) {
        std::cerr << "kvtool scan: the file-system scan of '" << options.source << "' failed: " << describeResult(result)
                  << '\n';
        outcome.exitCode = 1;
        return outcome;
    }
    outcome.cancelled = result == Utils::resCancelled;
    // Below level 2 only the boot sectors found say where a volume lies: a card whose boot
    // sector is lost, or too damaged to be read as one, shows no files there.
    if (!outcome.cancelled && options.level < 2 && listener.getWrittenFiles() == 0)
        std::cerr << "scan: no file was found at level " << options.level << "; where the card's boot sector is lost "
                  << "or damaged, --level 2 searches every sector for its volume\n";
    if (outcome.cancelled && options.content)
        outcome.exitCode = StopSignals::interrupted().load() ? reportInterrupted("file-system scan") : 1;
    outcome.incomplete = listener.getFailedFiles() != 0 || !manifestWritten;
    outcome.writtenFiles = listener.getWrittenFiles();
    outcome.writtenDeleted = listener.getWrittenDeletedFiles();
    outcome.writtenBytes = listener.getWrittenBytes();
    outcome.partialFiles = listener.getPartialFiles();
    outcome.unreadableBlocks = listener.getDefectiveBlocks();
    outcome.savedByOffset = listener.takeSavedByOffset();
    return outcome;
}

} // namespace

int runScanCommand(const std::vector<std::string>& args)
{
    Options options;
    if (!parseOptions(args, options))
        return 2;
    // Ctrl-C, a termination request or a hung-up terminal stops the run the same way
    // whenever it comes, also a second one after the scan has stopped for the first: the
    // manifest is finished and the end is told, instead of the process being killed on the
    // way (its saved files then listed nowhere).
    const StopSignals stopSignals;
    // Entries are kept in memory until the log file is known not to lie on the source.
    ToolLog log;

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
    Devices::Linux::ScanSourceGuard guard;
    if (!KV::guardScanSource(guard, *source, options.source)) {
        std::cerr << "kvtool scan: cannot examine '" << options.source << "': " << std::strerror(errno) << '\n';
        return 1;
    }
    // Checked before the folder is made: even that would write to the device.
    if (guard.isOnSource(options.outputFolder)) {
        std::cerr << "kvtool scan: the output folder '" << options.outputFolder
                  << "' lies on the device being scanned; choose a folder elsewhere\n";
        return 1;
    }
    struct stat folderStat {};
    const bool folderExists = ::stat(options.outputFolder.c_str(), &folderStat) == 0;
    if (folderExists && !S_ISDIR(folderStat.st_mode)) {
        std::cerr << "kvtool scan: the output folder '" << options.outputFolder << "' is not a folder\n";
        return 1;
    }
    // The log file is the last thing checked (it is made when it is attached), and the
    // output folder is made only once it is.
    if (options.logFile.empty())
        log.withoutFile();
    else if (!log.attach(options.logFile, guard, "scan", std::cerr))
        return 1;
    if (!folderExists && ::mkdir(options.outputFolder.c_str(), 0700) != 0) {
        std::cerr << "kvtool scan: cannot create the output folder '" << options.outputFolder
                  << "': " << std::strerror(errno) << '\n';
        return 1;
    }
    // Held by its real path for the whole run: every file is made relative to it, and a
    // folder moved away from there gets nothing more.
    std::error_code canonicalError;
    const std::string rootPath = std::filesystem::canonical(options.outputFolder, canonicalError).string();
    Files::HeldFolder root;
    const int rootError = canonicalError ? canonicalError.value() : root.open(rootPath, false);
    if (rootError != 0) {
        std::cerr << "kvtool scan: cannot open the output folder '" << options.outputFolder
                  << "': " << std::strerror(rootError) << '\n';
        return 1;
    }
    const int rootFd = root.descriptor();
    // A folder another file-system scan wrote into is refused before anything in it is
    // touched: its manifest is made first, and only where there is none.
    Utils::UniqueFd manifest;
    if (options.fileSystem) {
        manifest = Utils::UniqueFd(
            ::openat(rootFd, "manifest.tsv", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!manifest.valid()) {
            std::cerr << "kvtool scan: cannot create '" << options.outputFolder
                      << "/manifest.tsv': " << std::strerror(errno) << " (use a new output folder)\n";
            return 1;
        }
    }
    // The part files that scans into this folder made and left when they were stopped, as
    // their records there prove: wherever below it they lie. A file of a part's name that no
    // record names (one a scan wrote whole from a card) stays.
    Files::LeftoverFiles::removeStaleParts(root);
    // This run's own record of its part files.
    auto record = std::make_shared<Files::PartRecord>();
    if (const int error = record->open(root); error != 0)
        std::cerr << "kvtool scan: cannot keep a record of the part files in '" << options.outputFolder
                  << "': " << std::strerror(error) << "; those a stop leaves will stay\n";

    FileSystemOutcome fileSystem;
    if (options.fileSystem) {
        fileSystem = runFileSystemScan(*engine, source, options, root, manifest.get(), record, log);
        if (fileSystem.exitCode != 0)
            return fileSystem.exitCode;
        if (!options.content) {
            std::cout << "found " << fileSystem.writtenFiles << " files (" << fileSystem.writtenDeleted << " deleted), "
                      << fileSystem.partialFiles << " in doubt, " << fileSystem.writtenBytes << " bytes, "
                      << fixedDecimals(fileSystem.seconds, 3) << " s, "
                      << fixedDecimals(rate(fileSystem.writtenBytes, fileSystem.seconds), 1) << " MB/s" << std::endl;
            const bool logComplete = log.reportWriteError("scan", std::cerr);
            // A stop signal after the scan's last look at it stopped the user's run too.
            if (StopSignals::interrupted().load())
                return reportInterrupted("file-system scan");
            if (fileSystem.cancelled)
                return 1;
            if (fileSystem.incomplete || !logComplete)
                return 3;
            return fileSystem.unreadableBlocks != 0 || fileSystem.bytesPastEnd != 0 ? kExitUnreadableBlocks : 0;
        }
    }

    std::string contentFolder = rootPath;
    if (options.fileSystem) {
        if (::mkdirat(rootFd, "content", 0700) != 0 && errno != EEXIST) {
            std::cerr << "kvtool scan: cannot create '" << options.outputFolder << "/content': " << std::strerror(errno)
                      << '\n';
            return 1;
        }
        contentFolder += "/content";
    }
    KV::applyScanMode(*engine, options.overlapping ? KV::smContentOverlapping : KV::smContentNonOverlapping);
    if (options.sectorEnd != 0)
        engine->setSectorRange(options.sectorBegin, options.sectorEnd);
    ScanListener listener(contentFolder, std::cerr, StopSignals::interrupted());
    listener.recordPartsIn(record, options.fileSystem ? "content" : "");
    if (options.fileSystem)
        listener.setKnownFiles(&fileSystem.savedByOffset);
    engine->setEventHandler(&listener);
    Utils::Result result = Utils::resOK;
    double seconds = 0;
    {
        const StopRelay relay(*engine);
        const auto started = std::chrono::steady_clock::now();
        result = engine->scan(source);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    engine->setEventHandler(nullptr);

    const std::uint64_t unreadableBlocks = std::max<std::uint64_t>(listener.getDefectiveBlocks(), fileSystem.unreadableBlocks);
    const std::uint64_t bytesPastEnd = std::max(engine->getBytesPastMediumEnd(), fileSystem.bytesPastEnd);
    tellEndsBeforeVolume(std::cerr, "scan: ", bytesPastEnd, *source,
                         options.fileSystem ? kBothPastTheEnd : kFindsPastTheEnd);
    tellUnreadableBlocks(std::cerr, "scan: ", unreadableBlocks, *source, options.source,
                         options.fileSystem ? "<name>.partial or NNNNNN.<extension>.partial"
                                            : "NNNNNN.<extension>.partial",
                         bytesPastEnd != 0);
    if (listener.getPartialFiles() != 0)
        std::cerr << "scan: " << listener.getPartialFiles()
                  << " files contain unreadable blocks (read as zeros) and were saved as NNNNNN.<extension>.partial\n";
    if (listener.getDoubtfulFiles() != 0)
        std::cerr << "scan: " << listener.getDoubtfulFiles()
                  << " files end where their structure breaks and were saved as NNNNNN.<extension>.partial\n";
    if (listener.getFailedFiles() != 0)
        std::cerr << "scan: " << listener.getFailedFiles() << " files could not be saved\n";
    if (!listener.getFatalError().empty())
        std::cerr << "kvtool scan: " << listener.getFatalError() << '\n';
    const bool logComplete = log.reportWriteError("scan", std::cerr);
    if (result != Utils::resOK && result != Utils::resCancelled) {
        std::cerr << "kvtool scan: the scan of '" << options.source << "' failed: " << describeResult(result) << '\n';
        return 1;
    }
    if (options.fileSystem) {
        const double total = seconds + fileSystem.seconds;
        const std::uint64_t bytes = fileSystem.writtenBytes + listener.getSavedBytes();
        std::cout << "found " << fileSystem.writtenFiles << " files (" << fileSystem.writtenDeleted
                  << " deleted) by name, " << fileSystem.partialFiles << " of them in doubt, and "
                  << listener.getSavedFiles() << " by content (" << listener.getKnownFiles()
                  << " content finds already saved by name), " << bytes << " bytes, " << fixedDecimals(total, 3)
                  << " s, " << fixedDecimals(rate(bytes, total), 1) << " MB/s" << std::endl;
    } else {
        std::cout << "found " << listener.getSavedFiles() << " files, " << listener.getSavedBytes() << " bytes, "
                  << fixedDecimals(seconds, 3) << " s, " << fixedDecimals(rate(listener.getDone(), seconds), 1)
                  << " MB/s" << std::endl;
    }
    // A stop signal that came after the scan's last look at it still stopped the user's
    // run: it is answered as an interruption, whatever was finished by then.
    if (StopSignals::interrupted().load())
        return reportInterrupted("content scan");
    if (result == Utils::resCancelled)
        return 1;
    if (listener.getFailedFiles() != 0 || !logComplete || fileSystem.incomplete)
        return 3;
    return unreadableBlocks != 0 || bytesPastEnd != 0 ? kExitUnreadableBlocks : 0;
}

} // namespace KvTool
