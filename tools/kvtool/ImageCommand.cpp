/*
 * Copies a device or image file into a new image file and turns the outcome into messages and an
 * exit code. The options are parsed straight into the settings of the copy thread, the source is
 * looked up through the engine, and the optional log is attached before copying starts. The
 * calling thread then only polls: it passes on an interrupt, prints progress and waits for the
 * copy to finish. Exit codes are 0 for a full copy, 1 for a failure, 2 for bad usage, 3 for a copy
 * with unreadable blocks or an incomplete log, and 130 after an interrupt.
 */
#include "ImageCommand.h"

#include "CommandLine.h"
#include "ResultText.h"

#include "StopSignals.h"

#include "SourceDevice.h"
#include "ToolLog.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "devices/src/BackupThread.h"
#include "engine/src/Kelvane.h"
#include "engine/src/ScanSources.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

namespace KvTool {

namespace {

// The copy member is handed to the thread as it stands; blockSize is used only to find the source.
struct Options {
    std::string source;
    std::string destination;
    Devices::BackupThread::Options copy;
    std::uint32_t blockSize = 512;
    std::string logFile;
};

void printImageUsage()
{
    std::cerr << "usage: kvtool image SRC DEST [--resume] [--force] [--retries N] [--block-size N]\n"
                 "                     [--log FILE] [--max-rate KIB] [--map-interval MS]\n"
                 "  SRC is an image file or a device identifier (PD:... or LD:...); DEST is a new\n"
                 "  image file, written as DEST.partial with the map DEST.map until every block was tried.\n";
}

// The option handlers write into options while the line is being parsed, so after a false return
// it may be half filled and must not be used.
bool parseOptions(const std::vector<std::string>& args, Options& options)
{
    const std::vector<CommandOption> known = {
        flagOption("--resume", options.copy.resume),
        flagOption("--force", options.copy.overwrite),
        {"--retries", true,
         [&options](const std::string& text) {
             // The number is parsed first and its range tested only if that worked; 1000 itself is
             // accepted.
             if (!parseNumber(text, options.copy.retries) || options.copy.retries > 1000) {
                 std::cerr << "kvtool image: bad retry count '" << text << "' (0 to 1000)\n";
                 return false;
             }
             return true;
         }},
        {"--block-size", true,
         [&options](const std::string& text) {
             if (!parseBlockSize(text, options.blockSize) || options.blockSize > (1u << 20)) {
                 std::cerr << "kvtool image: bad block size '" << text << "' (a power of two, 512 to 1048576)\n";
                 return false;
             }
             return true;
         }},
        {"--max-rate", true,
         [&options](const std::string& text) {
             std::uint64_t kib = 0;
             // Zero is refused, and the upper limit of 2^40 KiB keeps the multiplication by 1024
             // at 2^50 or less, well inside 64 bits. For example, 2048 becomes 2097152 bytes a
             // second.
             if (!parseNumber(text, kib) || kib == 0 || kib > (std::uint64_t{1} << 40)) {
                 std::cerr << "kvtool image: bad rate '" << text << "' (KiB a second, at least 1)\n";
                 return false;
             }
             options.copy.maxBytesPerSecond = kib * 1024;
             return true;
         }},
        {"--map-interval", true,
         [&options](const std::string& text) {
             if (!parseNumber(text, options.copy.mapIntervalMilliseconds)) {
                 std::cerr << "kvtool image: bad map interval '" << text << "' (milliseconds)\n";
                 return false;
             }
             return true;
         }},
        textOption("--log", options.logFile),
    };
    std::vector<std::string> positional;
    if (!parseCommandLine("image", args, known, &positional))
        return false;
    // An empty argument, such as an unset shell variable in quotes, is treated like a missing one.
    if (positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
        printImageUsage();
        return false;
    }
    options.source = positional[0];
    options.destination = positional[1];
    return true;
}

// Why the copy could not be made or finished, for the user.
std::string describeFailure(Utils::Result result, const Options& options)
{
    const std::string& dest = options.destination;
    // The wording follows what each result means for this command, not its general name; results
    // without a case of their own fall back to resultText.
    switch (result) {
    case Utils::resNotReady:
        return "the source cannot be read (no medium, or not an image file or a block device)";
    case Utils::resAccessDenied:
        return "'" + dest + "' lies on the device being copied (or permission was denied); choose a file elsewhere";
    case Utils::resNotFound:
        // The same result has two causes: with --resume the partial copy or its map is missing,
        // without it the source or the destination's path is.
        return options.copy.resume ? "there is no partial copy to resume at '" + dest + ".partial' with its map"
                                   : "no such file or device";
    case Utils::resAlreadyExists:
        return "'" + dest + "' (or a partial copy of it, '" + dest + ".partial' or '" + dest +
               ".map') exists; use --resume to go on with a partial copy or --force to replace";
    case Utils::resInvalidParameter:
        return "'" + dest + "' (or its .partial or .map) is not a regular file; only regular files are written";
    case Utils::resInvalidConfiguration:
        return "the map '" + dest + ".map' is damaged or belongs to another source or block size";
    case Utils::resIncompleteIO:
        return "writing the image failed (disk full or a file-size limit?); the partial copy and its map are kept "
               "for --resume";
    case Utils::resOutOfSpace:
        return "there is no room for the image; the partial copy and its map are kept for --resume";
    case Utils::resReadOnly:
        return "the destination's disk is read-only";
    default:
        return "the copy failed: " + resultText(result);
    }
}

KV::DeviceReference* findSource(KV::Kelvane& engine, const Options& options)
{
    return findSourceDevice(engine, options.source, options.blockSize, "image",
                            [](Utils::Result result) { return resultText(result); });
}

// Called from the polling loop while the copy is running, so the figures are a snapshot and may be
// slightly out of step with each other.
void printProgress(Devices::BackupThread& copy)
{
    std::cerr << "image: " << copy.getProgress() << "%, pass " << copy.getPass() << ", "
              << copy.getCopiedBlockCount() << " of " << copy.getBlockCount() << " blocks copied, "
              << copy.getUnreadableBlockCount() << " unreadable\n";
}

} // namespace

int runImageCommand(const std::vector<std::string>& args)
{
    Options options;
    if (!parseOptions(args, options))
        return 2;
    ToolLog log;
    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    // The source is a plain pointer that is not freed here. The engine is declared before it and
    // before the copy, so it is destroyed after both.
    KV::DeviceReference* source = findSource(*engine, options);
    if (!source)
        return 1;
    // The device pointer is tested before isReady and before it is dereferenced for the copy
    // below.
    if (!source->getDevice() || !source->isReady()) {
        std::cerr << "kvtool image: '" << options.source << "': " << describeFailure(Utils::resNotReady, options)
                  << '\n';
        return 1;
    }
    if (!options.logFile.empty()) {
        Devices::Linux::ScanSourceGuard guard;
        // The guard has to be filled from the source before log.attach receives it. If the source
        // cannot be examined, no log is opened and nothing is copied.
        if (!KV::guardScanSource(guard, *source, options.source)) {
            std::cerr << "kvtool image: cannot examine '" << options.source << "': " << std::strerror(errno) << '\n';
            return 1;
        }
        if (!log.attach(options.logFile, guard, "image", std::cerr))
            return 1;
    }

    // Declared outside the block below because its counters are still needed for the summary after
    // the thread has ended.
    Devices::BackupThread copy(*source->getDevice(), options.destination, options.copy);
    Utils::Result result = Utils::resOK;
    double seconds = 0;
    {
        // Lives from before the thread starts until its result is read, so an interrupt at any
        // point of the copy is seen by the loop.
        const StopSignals signals(true);
        const auto started = std::chrono::steady_clock::now();
        if (!copy.start()) {
            std::cerr << "kvtool image: cannot start the copy thread\n";
            return 1;
        }
        auto lastReport = started;
        bool stopRequested = false;
        // Polling every 20 milliseconds limits how long an interrupt waits to be noticed, while
        // progress lines stay at least 500 milliseconds apart.
        while (!copy.isFinished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The stop is requested once, and the loop goes on until the thread reports that it
            // has finished, so the result below is final.
            if (StopSignals::interrupted().load() && !stopRequested) {
                copy.requestStop();
                stopRequested = true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport >= std::chrono::milliseconds(500)) {
                printProgress(copy);
                lastReport = now;
            }
        }
        result = copy.getResult();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // Checked before the failure return, so a log that could not be written in full is reported
    // even when the copy failed as well.
    const bool logComplete = log.reportWriteError("image", std::cerr);
    // resIOError counts as an ended copy: the image was made, with zeros where blocks could not be
    // read. It therefore gets the summary and its own exit code, not the failure message.
    const bool ended = result == Utils::resOK || result == Utils::resIOError;
    if (!ended && result != Utils::resCancelled) {
        std::cerr << "kvtool image: " << describeFailure(result, options) << '\n';
        return 1;
    }
    // The count is converted to double before the multiplication, so the product cannot overflow
    // an integer. 1000000 blocks of 512 bytes in 4 seconds give 128.0 MB/s, with a megabyte of
    // 10^6 bytes.
    const double bytes = static_cast<double>(copy.getCopiedBlockCount()) * copy.getBlockSize();
    const double rate = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    if (result == Utils::resCancelled)
        std::cerr << "kvtool image: stopped; the partial copy '" << options.destination << ".partial' and its map '"
                  << options.destination << ".map' are kept for --resume\n";
    if (result == Utils::resIOError)
        std::cerr << "kvtool image: " << copy.getUnreadableBlockCount()
                  << " blocks could not be read and are zeros in the image; '" << options.destination
                  << ".map' lists them\n";
    std::cerr << "copied " << copy.getCopiedBlockCount() << " blocks, " << copy.getUnreadableBlockCount()
              << " unreadable in " << copy.getUnreadableRangeCount() << " ranges, " << fixedDecimals(seconds, 3)
              << " s, " << fixedDecimals(rate, 1) << " MB/s" << std::endl;
    // 130 is the shell convention for a program ended by SIGINT, 128 plus signal 2. A copy
    // cancelled without an interrupt returns 1.
    if (result == Utils::resCancelled)
        return StopSignals::interrupted().load() ? 130 : 1;
    if (result == Utils::resIOError)
        return 3;
    // A complete image still returns 3 when its log is incomplete, so scripts can notice the gap.
    return logComplete ? 0 : 3;
}

} // namespace KvTool
