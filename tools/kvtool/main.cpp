// kvtool: a developer's command-line front to the program's subsystems.

#include "AppToolLauncher.h"
#ifndef KV_KVTOOL_LEAN
#include "AppCommand.h"
#include "BurnCommand.h"
#include "RecoverCommand.h"
#include "ThumbsCommand.h"
#endif
#include "CacheTestCommand.h"
#include "DevicesCommand.h"
#include "IdentifyCommand.h"
#include "ImageCommand.h"
#include "LngCommand.h"
#include "OemCommand.h"
#include "ScanCommand.h"
#include "StopSignals.h"
#include "core/src/OpenFileLimit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs one kvtool command per process and ends with its exit code. main splits the arguments into
// the command's name and the rest, sets up stop-signal handling where the command asks for it, and
// only then lets runCommand choose the function to run by exact name. Two builds share this code:
// the full one links each command in, while the lean one, with KV_KVTOOL_LEAN defined, passes some
// of them to a separate tool. Whether a command is passed on is settled once in main, because both
// the signal setup and the dispatch depend on it.
void printUsage()
{
    // One text for a missing command, an unknown one and a request for help. It lies outside the
    // KV_KVTOOL_LEAN conditions, so both builds list the same commands; a new command needs its
    // lines here as well as its branch in runCommand.
    std::cerr << "usage: kvtool <command> [options]\n"
                 "commands:\n"
                 "  app [--branding FILE] [--lng DIR] [--brand NAME] [--categories LIST] [--language ID]\n"
                 "      [--meta FILE] [--ticks N]\n"
                 "      run the program's start-up chain without windows and print what it set up\n"
                 "  devices [--json] [--floppy] [--no-optical] [--log FILE]\n"
                 "          [--image PATH [--range START:END] [--block-size N]]...\n"
                 "      list every device with its property map\n"
                 "  devices --listed [--branding FILE] [--lng DIR] [--image PATH]...\n"
                 "          [--sys-root DIR] [--dev-root DIR] [--mountinfo FILE]\n"
                 "      the devices the device page lists, in order, with the application's property\n"
                 "      maps and icon rules, then all devices\n"
                 "  identify DEVICE [--verbose]\n"
                 "      probe a disk node read-only and print how commands reach it and the drive's\n"
                 "      IDENTIFY DEVICE names (INQUIRY for SCSI devices)\n"
                 "  scan --content IMAGE OUTDIR [--overlapping|--non-overlapping] [--types all|LIST]\n"
                 "       [--block-size N] [--sector-range B:E] [--cache-size MIB] [--log FILE]\n"
                 "      scan an image file (or a device by identifier) by content and write every\n"
                 "      found file into OUTDIR as NNNNNN.<extension>\n"
                 "  scan --fs IMAGE OUTDIR [--level 0|1|2] [--option 0|1|2] [--deleted-only] [--content]\n"
                 "       [--block-size N] [--cache-size MIB] [--log FILE]\n"
                 "      recover the files of the FAT file systems found, under their names and folders,\n"
                 "      into OUTDIR/vol-<sector>-<kind>/ with OUTDIR/manifest.tsv; with --content the\n"
                 "      content scan follows into OUTDIR/content/\n"
                 "  recover --content|--fs[=undelete|normal|extended] IMAGE OUTDIR [--brand NAME]\n"
                 "          [--categories LIST] [--scan-only] [--list] [--pause-after N] [--stop-after N]\n"
                 "          [--select LIST] [--retries N] [--scratch DIR]\n"
                 "      run the program's scan of an image file without windows: scratch files in\n"
                 "      OUTDIR/.kvc.scratch, every found file listed with its SHA-256 (--list); then\n"
                 "      save the found files (or those named in LIST) into OUTDIR/\"YYYY-MM-DD HH.MM\"\n"
                 "  image SRC DEST [--resume] [--force] [--retries N] [--block-size N] [--log FILE]\n"
                 "        [--max-rate KIB] [--map-interval MS]\n"
                 "      copy a device or image file into an image file, past unreadable blocks\n"
                 "  oem pack MANIFEST -o FILE | oem dump FILE [--out DIR] | oem lint FILE [--required TABLE]\n"
                 "      build, show or check a branding file (KV5.OEM)\n"
                 "  lng check FOLDER --branding FILE --keys FILE [--language ID] | lng expand FOLDER LANG KEY [NAME=VALUE...]\n"
                 "      check a translation folder or print one translated text\n"
                 "  recorders [--pseudo stdio:DIR,sectors=N[,type=T]]... [--no-drives]\n"
                 "      list the disc recorders that can write, with their property maps\n"
                 "  burn RECORDER FILE...\n"
                 "      burn files to discs (RECORDER: a drive address or stdio:DIR,sectors=N[,type=T],\n"
                 "      which writes DIR/disc-NNN.iso)\n"
                 "  cache-test IMAGE [--seconds N] [--cache-size MIB]\n"
                 "      load-test the read cache with 8 threads of random reads; prints reads per second\n"
                 "  thumbs [--preview] [--box WxH] [--budget MIB] [--threads N] FILE... OUTDIR\n"
                 "      make thumbnails (or previews) through an image cache and write them as PNG\n"
                 "exit status of scan and recover: 0 when everything was read and saved; 1 on failure; 2 for\n"
                 "  bad arguments; 3 (scan) when files could not be saved; 4 when blocks of the source could\n"
                 "  not be read (the files that touch them are kept as .partial; a copy's map beside an\n"
                 "  image is read, and the blocks it lists are unreadable too); 130 when interrupted.\n"
                 "  Of image: 3 when blocks could not be read (its map lists them).\n";
}

} // namespace

namespace {

// Runs the command kvtool's first word names; its exit code.
int runCommand(int argc, const std::string& command, const std::vector<std::string>& args, bool handedOver)
{
    // As the program does: a scan of a card with many files keeps many files at hand.
    Utils::raiseOpenFileLimit();
    // Tested before any dispatch, so that a bare "kvtool" gets the usage text alone and is not
    // reported as an unknown command with an empty name.
    if (argc < 2) {
        printUsage();
        return 2;
    }
#ifdef KV_KVTOOL_LEAN
    // Must come before the name comparisons below: the decision also took the arguments into
    // account, so a name that has a branch here may still belong to the other tool.
    if (handedOver)
        return KvTool::runInAppTool(command, args);
#else
    (void)handedOver;
    // The commands from here to thumbs exist only in the full build; the lean one neither includes
    // their headers nor compiles these branches.
    if (command == "app")
        return KvTool::runAppCommand(args);
    if (command == "burn")
        return KvTool::runBurnCommand(args);
    if (command == "recorders")
        return KvTool::runRecordersCommand(args);
    if (command == "recover")
        return KvTool::runRecoverCommand(args);
    if (command == "thumbs")
        return KvTool::runThumbsCommand(args);
#endif
    // From here on the branches are in both builds; the lean one gets this far only with a command
    // that was not handed over.
    if (command == "cache-test")
        return KvTool::runCacheTestCommand(args);
    if (command == "devices")
        return KvTool::runDevicesCommand(args);
    if (command == "identify")
        return KvTool::runIdentifyCommand(args);
    if (command == "image")
        return KvTool::runImageCommand(args);
    if (command == "lng")
        return KvTool::runLngCommand(args);
    if (command == "oem")
        return KvTool::runOemCommand(args);
    if (command == "scan")
        return KvTool::runScanCommand(args);
    // Asked for, the usage text still goes to stderr but counts as success, unlike the same text
    // after a mistake, which ends with 2.
    if (command == "--help" || command == "-h" || command == "help") {
        printUsage();
        return 0;
    }
    // Names are compared exactly, case included, so "Scan" ends here, and so does an empty first
    // argument, shown as ''.
    std::cerr << "kvtool: unknown command '" << command << "'\n";
    printUsage();
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Without arguments argv[1] is a null pointer, from which a std::string must not be built; the
    // empty name stands in for it.
    const std::string command = argc < 2 ? std::string() : argv[1];
    // Skips the program's name and the command: "kvtool scan --fs card.img out" has argc 5 and
    // leaves the three arguments from "--fs" on. With argc 1 the start is capped at argv + 1,
    // which is also the end, so the list is empty instead of starting past its end.
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    // A command that stops on a stop signal does so from its first moment on: one that
    // comes while it starts up (the other program's start included) ends it as one that
    // comes later does, with the same exit code, instead of killing it.
    std::optional<KvTool::StopSignals> stopSignals;
    // Stays false in the full build, which runs every command itself.
    bool handedOver = false;
#ifdef KV_KVTOOL_LEAN
    // Takes the arguments as well as the name, so the same command can stay here with some options
    // and be handed over with others.
    handedOver = KvTool::isAppToolCommand(command, args);
    // Other commands leave stopSignals empty, and signals keep the effect they had at the start.
    if (KvTool::StopSignals::handledBy(command)) {
        // One or the other, never both: a command that runs in this process gets the handlers
        // here, while for one handed over the signals are only held back for now.
        if (handedOver)
            KvTool::StopSignals::holdUntilHandled();
        else
            stopSignals.emplace();
    }
#else
    // The object belongs to main's frame, and std::exit does not destroy local variables, so its
    // destructor never runs. A plain return from main would run it first.
    if (KvTool::StopSignals::handledBy(command))
        stopSignals.emplace();
#endif
    // Ended by exit, not by a return: the handlers stay to the end, so that a stop signal
    // that comes once the command has its exit code (a second Ctrl-C while it winds down)
    // leaves that code instead of killing the process.
    std::exit(runCommand(argc, command, args, handedOver));
}
