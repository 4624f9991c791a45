#include "RecoverCommand.h"

#include "CommandLine.h"
#include "ResultText.h"
#include "Sha256.h"
#include "SourceDevice.h"
#include "StopSignals.h"
#include "app/src/HeadlessSession.h"
#include "app/src/KVControllerEventHandler.h"
#include "app/src/Scan/ListThumbnailStrip.h"
#include "app/src/Save/SaveController.h"
#include "scratch/src/SaveFolderName.h"
#include "app/src/Save/SaveUI.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanUI.h"
#include "app/src/Devices/ScannedDeviceGuard.h"
#include "scratch/src/ScratchFileSource.h"
#include "app/src/StartupRunner.h"
#include "scratch/src/UnsavedFileKeeper.h"
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/Time.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/BrandDefinition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace KvTool {

namespace {

struct RecoverOptions {
    Application::StartupOptions startup;
    int mode = -1;
    std::string image;
    std::string outputFolder;
    std::optional<std::string> brand;
    std::optional<std::string> categories;
    bool scanOnly = false;
    bool list = false;
    long pauseAfter = -1;
    long stopAfter = -1;
    std::optional<std::string> select;
    long retries = 0;
    std::optional<std::string> scratchFolder;
};

int usage()
{
    std::cerr << "usage: kvtool recover --content|--fs[=undelete|normal|extended] IMAGE OUTDIR [--brand NAME]\n"
                 "                      [--categories LIST] [--scan-only] [--list] [--pause-after N]\n"
                 "                      [--stop-after N] [--select LIST] [--retries N] [--scratch DIR]\n"
                 "                      [--branding FILE] [--lng DIR]\n"
                 "  Exit status: 0 when every chosen file was saved; 1 when the scan or the save failed\n"
                 "  or a file was not saved; 2 for bad arguments; 4 when everything was saved but blocks\n"
                 "  of IMAGE could not be read (the files that touch them are kept as <name>.partial), also\n"
                 "  where IMAGE ends before its volume (copied short); 130 when interrupted.\n";
    return 2;
}

// A count option's value: a whole decimal number, 0 or more.
CommandOption countOption(std::string_view name, long& target)
{
    return {name, true, [name, &target](const std::string& text) {
                if (!parseNumber(text, target) || target < 0) {
                    std::cerr << "kvtool recover: bad count '" << text << "' for " << name
                              << " (a whole number, 0 or more)\n";
                    return false;
                }
                return true;
            }};
}

CommandOption modeOption(std::string_view name, int& target, int mode)
{
    return {name, false, [&target, mode](const std::string&) {
                target = mode;
                return true;
            }};
}

CommandOption optionalTextOption(std::string_view name, std::optional<std::string>& target)
{
    return {name, true, [&target](const std::string& value) {
                target = value;
                return true;
            }};
}

bool parse(const std::vector<std::string>& args, RecoverOptions& options)
{
    const std::vector<CommandOption> known = {
        modeOption("--content", options.mode, 1),
        modeOption("--fs", options.mode, 2),
        modeOption("--fs=undelete", options.mode, 2),
        modeOption("--fs=normal", options.mode, 3),
        modeOption("--fs=extended", options.mode, 4),
        flagOption("--scan-only", options.scanOnly),
        flagOption("--list", options.list),
        optionalTextOption("--brand", options.brand),
        optionalTextOption("--categories", options.categories),
        textOption("--branding", options.startup.brandingFile),
        textOption("--lng", options.startup.translationFolder),
        countOption("--pause-after", options.pauseAfter),
        countOption("--stop-after", options.stopAfter),
        countOption("--retries", options.retries),
        optionalTextOption("--select", options.select),
        optionalTextOption("--scratch", options.scratchFolder),
    };
    std::vector<std::string> positional;
    if (!parseCommandLine("recover", args, known, &positional))
        return false;
    if (options.mode < 0) {
        std::cerr << "kvtool recover: choose --content or --fs\n";
        return false;
    }
    if (positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
        std::cerr << "kvtool recover: give the image file and the output folder\n";
        return false;
    }
    options.image = positional[0];
    options.outputFolder = positional[1];
    if (options.scratchFolder && options.scratchFolder->empty()) {
        std::cerr << "kvtool recover: --scratch needs a folder\n";
        return false;
    }
    return true;
}

bool setCategories(KVController& controller, const std::string& list)
{
    std::vector<std::string> names;
    Utils::split(list, ",", Utils::kBlankAndTab, names);
    bool enabled[4] = {};
    for (const std::string& name : names) {
        bool known = false;
        for (int category = 0; category < 4; ++category)
            if (Utils::toLowerASCII(KVApp::Controller::getCategoryName(category)) == Utils::toLowerASCII(name))
                enabled[category] = known = true;
        if (!known && !name.empty()) {
            std::cerr << "kvtool recover: unknown category '" << name << "' (Image, Video, Audio, Other)\n";
            return false;
        }
    }
    for (int category = 0; category < 4; ++category)
        controller.setCategoryEnabled(category, enabled[category]);
    return true;
}

// The scan page without a window: a strip that shows everything; notices go to stderr.
class ConsoleScanUI : public ScanUI {
public:
    void showMetaInfo(KVApp::ScanResultItem*) override {}
    void showPreview(const KVApp::ScanBitmapRef&) override {}
    KVApp::ThumbnailStrip& getThumbnails() override { return strip; }
    KVApp::ListThumbnailStrip strip;
};

// Why a scan ended before the device's end.
enum class ScanStop { none, stopAfter, interrupted, scratchFull, scratchRefused };

// The record of the finds could not be written: a find whose line is not there gets no
// bytes, so the scan makes no more of them. What it found whole before stays vouched for.
void reportRecordFailure(const KVApp::FolderScratchSource& scratch, const char* outcome)
{
    std::cerr << "kvtool recover: cannot write the record of the finds in '" << scratch.getFolder()
              << "': " << std::strerror(scratch.getRecordError()) << "; " << outcome << '\n';
}

// The page's tick: the controller's pause check, and the driver's own pause and stop.
// Without a user to free space or to answer, a scan that halts for its scratch files ends
// with the reason, and a stop signal ends it: either way it looks for nothing more, and
// ends once the files it has found are written (their room is reserved), so that none it
// found whole is dropped. A second stop signal ends it at once.
class RecoverTicker : public KVControllerEventHandler {
public:
    RecoverTicker(KVController& controller, const RecoverOptions& options, const KVApp::FolderScratchSource& scratch)
        : m_controller(controller), m_options(options), m_scratch(scratch)
    {
    }
    void onBrandingChanged() override {}
    void onTranslationsChanged() override {}
    void onSettingsChanged() override {}
    void onMessage(const std::string&) override {}
    void onTick() override
    {
        if (!scan)
            return;
        if (stop == ScanStop::none && m_controller.isScanning()) {
            if (StopSignals::interrupted().load()) {
                halt(ScanStop::interrupted);
            } else if (const std::int32_t reason = m_controller.getScanPauseReason(); reason == 1 || reason == 2) {
                halt(reason == 1 ? ScanStop::scratchFull : ScanStop::scratchRefused);
                reportScratchFailure();
            }
        }
        if (m_halted && m_controller.isScanning())
            endHaltOnSignals();
        tellChecks();
        scan->checkPauseState();
        const long found = static_cast<long>(m_controller.getScanResult().getItemCount()) + cancelled;
        if (m_options.pauseAfter >= 0 && !m_pausedOnce && found >= m_options.pauseAfter &&
            m_controller.isScanning()) {
            m_pausedOnce = true;
            scan->pause();
            m_pauseTicks = 0;
            m_countAtPause = m_controller.getScanResult().getItemCount();
        }
        if (m_pausedOnce && m_pauseTicks >= 0 && ++m_pauseTicks > 10 && stop == ScanStop::none) {
            // While paused nothing may arrive.
            const std::size_t now = m_controller.getScanResult().getItemCount();
            std::cout << "paused: " << (now - m_countAtPause) << " items delivered during the pause\n";
            m_pauseTicks = -1;
            scan->resume();
        }
        if (m_options.stopAfter >= 0 && stop == ScanStop::none && found >= m_options.stopAfter &&
            m_controller.isScanning()) {
            stop = ScanStop::stopAfter;
            m_controller.cancelScan();
        }
    }

    ScanController* scan = nullptr;
    long cancelled = 0;
    ScanStop stop = ScanStop::none;

private:
    // Ends the scan for the reason: it looks for nothing more, and ends by itself once the
    // files it has found are written (a cancel would drop those still being written).
    void halt(ScanStop reason)
    {
        stop = reason;
        m_halted = true;
        m_controller.stopScanFinding();
    }
    // A stop signal while the halted scan writes its files ends the run as a stop signal
    // does; a second one ends the scan at once.
    void endHaltOnSignals()
    {
        if (StopSignals::interrupted().load())
            stop = ScanStop::interrupted;
        if (StopSignals::count() > 1 && !m_cancelled) {
            m_cancelled = true;
            m_controller.cancelScan();
        }
    }
    // Once the medium is read, how far the checks of what it found are, every few seconds.
    void tellChecks()
    {
        const std::uint32_t left = m_controller.isScanning() ? m_controller.getScanFilesBeingChecked() : 0;
        if (left == 0 || !m_controller.isScanReadDone())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_toldChecks && now - m_lastChecksTold < std::chrono::seconds(2))
            return;
        m_toldChecks = true;
        m_lastChecksTold = now;
        std::cerr << "kvtool recover: checking the files found: " << left << " left, "
                  << static_cast<int>(100.0f * m_controller.getScanProgress()) << "% done\n";
    }
    void reportScratchFailure() const
    {
        if (const int recordError = m_scratch.getRecordError(); recordError != 0) {
            reportRecordFailure(m_scratch, "the scan stops");
            return;
        }
        const int error = m_scratch.getLastError();
        if (stop == ScanStop::scratchFull)
            std::cerr << "kvtool recover: no space is left for scratch files in '" << m_scratch.getFolder() << "'";
        else
            std::cerr << "kvtool recover: cannot make scratch files in '" << m_scratch.getFolder() << "'";
        if (error != 0)
            std::cerr << ": " << std::strerror(error);
        std::cerr << "; the scan stops\n";
    }

    KVController& m_controller;
    const RecoverOptions& m_options;
    const KVApp::FolderScratchSource& m_scratch;
    bool m_halted = false;
    bool m_cancelled = false;
    bool m_toldChecks = false;
    std::chrono::steady_clock::time_point m_lastChecksTold;
    bool m_pausedOnce = false;
    int m_pauseTicks = -1;
    std::size_t m_countAtPause = 0;
};

// Counts cancelled items on their way out (the scan controller removes them).
class CancelCounter : public KVApp::ScanResultEventHandler {
public:
    CancelCounter(KVApp::ScanResultEventHandler& inner, long& cancelled) : m_inner(inner), m_cancelled(cancelled) {}
    void itemAdded(KVApp::ScanResultItem* item) override { m_inner.itemAdded(item); }
    void itemChanged(KVApp::ScanResultItem* item) override
    {
        if (item->getStatus() == KVApp::ScanResultItem::stCancelled)
            ++m_cancelled;
        m_inner.itemChanged(item);
    }
    void thumbnailChanged(KVApp::ScanResultItem* item) override { m_inner.thumbnailChanged(item); }
    void previewChanged(KVApp::ScanResultItem* item) override { m_inner.previewChanged(item); }
    void itemRemoved(KVApp::ScanResultItem* item) override { m_inner.itemRemoved(item); }
    void itemRenamed(KVApp::ScanResultItem* item) override { m_inner.itemRenamed(item); }

private:
    KVApp::ScanResultEventHandler& m_inner;
    long& m_cancelled;
};

// The save page without a window: failures and the end go to standard error; a full or
// refused destination is retried up to `retries` times in all, then declined.
class ConsoleSaveUI : public SaveUI {
public:
    explicit ConsoleSaveUI(long retries) : m_retries(retries) {}
    void showFileThumbnail(const KVApp::ScanBitmapRef&) override {}
    void showSavingFile(const std::string&) override {}
    void showSaveCompleted() override { ended = true; }
    void showSaveEnded(Utils::Result code) override
    {
        ended = true;
        endCode = code;
    }
    void addSavedFile(KVApp::ScanResultItem* item, const std::string& destination) override
    {
        // Written whole, but not as a whole file: kept under a name that says so and never
        // counted as saved; what its check found, and why.
        if (item && item->isInDoubt())
            std::cerr << "kvtool recover: " << verdictWord(item->getVerdict()) << " '" << destination
                      << "': " << item->getVerdict().getWhy() << '\n';
    }
    void addFailedFile(KVApp::ScanResultItem*, const std::string& destination, Utils::Result code) override
    {
        // The folder is there still, only no longer where the save made it.
        std::cerr << "kvtool recover: could not save '" << destination << "': "
                  << (code == Utils::resDirectoryNotFound ? std::string("the save folder was moved or replaced")
                                                          : resultText(code))
                  << '\n';
    }
    bool askOutOfSpace() override { return answer("the destination is full"); }
    bool askWriteError() override { return answer("writing at the destination was refused"); }
    bool confirmCancel() override { return true; }

    bool ended = false;
    Utils::Result endCode = Utils::resOK;

private:
    bool answer(const char* what)
    {
        const bool retry = m_retries > 0;
        if (retry)
            --m_retries;
        std::cerr << "kvtool recover: " << what << (retry ? "; trying again\n" : "; stopping\n");
        return retry;
    }
    long m_retries;
};

// Keeps only the items named in the comma-separated list selected; false (after a
// message) for a name no item has.
bool selectItems(KVApp::ScanResult& result, const std::string& list)
{
    std::vector<std::string> names;
    Utils::split(list, ",", Utils::kBlankAndTab, names);
    std::set<std::string> wanted(names.begin(), names.end());
    wanted.erase(std::string());
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        KVApp::ScanResultItem* item = result.getItem(i);
        const bool chosen = wanted.erase(item->getDisplayName()) > 0;
        item->setSelected(chosen);
    }
    for (const std::string& name : wanted) {
        std::cerr << "kvtool recover: no item is named '" << name << "'\n";
        return false;
    }
    return true;
}

std::string sha256OfFile(const std::string& path)
{
    Files::File file(path);
    if (!file.open(false))
        return "-";
    Sha256 hash;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const std::uint32_t got = file.read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (got == 0)
            break;
        hash.update(buffer.data(), got);
    }
    return hash.finishHex();
}

const char* statusName(const KVApp::ScanResultItem& item)
{
    switch (item.getStatus()) {
    case KVApp::ScanResultItem::stRecovering:
        return "Recovering";
    case KVApp::ScanResultItem::stCompleted:
        return item.isInDoubt() ? "Unverified" : "Completed";
    case KVApp::ScanResultItem::stCancelled:
        return "Cancelled";
    }
    return "?";
}

// Names each file that runs that were stopped found whole and the clean-up at the start
// kept, and the folders they went to.
// Saves the chosen files into the dated save folder; 1 when not every chosen file was
// written, else 0. A stop signal ends the save at once and sets `interrupted`.
int saveChosenFiles(Application::HeadlessSession& session, KVController& controller, const RecoverOptions& options,
                    bool& interrupted)
{
    ConsoleSaveUI saveUi(options.retries);
    const Utils::Time saveStarted = Utils::getTimeMicroseconds();
    {
        SaveController save(controller, saveUi);
        // A stop signal ends the save at once: the file in flight is given up (its
        // scratch file is kept below with the other unsaved files), the files already
        // written take their names. A second one does not wait even for that.
        session.runUntil(
            [&saveUi, &controller, &interrupted] {
                if (!interrupted && !saveUi.ended && StopSignals::interrupted().load()) {
                    interrupted = true;
                    controller.requestSaveStop();
                }
                return saveUi.ended || StopSignals::count() > 1;
            },
            24 * 3600 * 1000);
        // The save thread, if it still runs, is left to the end of the process.
        if (!saveUi.ended)
            controller.setShutdownWaitLimit(std::chrono::milliseconds(0));
    }
    const double saveSeconds = static_cast<double>(Utils::getTimeMicroseconds() - saveStarted) / 1e6;
    const std::int32_t saved = controller.getSavedCount();
    const std::int32_t unverified = controller.getUnverifiedCount();
    char line[160];
    std::snprintf(line, sizeof line, "%.2f s, %.1f files/s", saveSeconds,
                  saveSeconds > 0 ? static_cast<double>(saved + unverified) / saveSeconds : 0.0);
    std::cout << "saved " << saved << ", failed " << controller.getFailedCount() << ", folder "
              << controller.getSaveFolderPath() << ", " << line << '\n';
    if (unverified > 0)
        std::cout << "unverified " << unverified << ": written as <name>.partial (" << controller.getDamagedCount()
                  << " damaged, " << unverified - controller.getDamagedCount() << " not verified)\n";
    // One line says why the save ended early.
    if (interrupted)
        std::cerr << "kvtool recover: interrupted during the save\n";
    else if (saveUi.endCode == Utils::resDirectoryNotFound)
        std::cerr << "kvtool recover: the save folder was moved or replaced during the save; nothing more "
                     "is saved, and the files not saved are kept as the lines below say\n";
    else if (saveUi.endCode != Utils::resOK)
        std::cerr << "kvtool recover: the save ended: " << resultText(saveUi.endCode) << '\n';
    // Every chosen file written, checked or not, as kvtool scan --fs counts its run.
    return !saveUi.ended || saveUi.endCode != Utils::resOK || saved + unverified != controller.getSelectedCount() ? 1 : 0;
}

void tellKeptFinds(const KVApp::FolderScratchSource& scratch)
{
    for (const KVApp::FolderScratchSource::KeptFind& found : scratch.getKeptFinds()) {
        std::cerr << "kvtool recover: kept '" << found.name << "' as '" << found.kept.path
                  << "', found whole by a run that was stopped";
        if (!found.kept.moved)
            std::cerr << " (it could not be moved out of the scratch folder: " << std::strerror(found.kept.error)
                      << ")";
        std::cerr << '\n';
    }
    for (const KVApp::FolderScratchSource::KeptFolder& folder : scratch.getKeptFolders())
        if (!folder.isScratchFolder)
            std::cerr << "kvtool recover: " << folder.count
                      << " files found whole by a run that was stopped are kept in '" << folder.path << "'\n";
}

// Says why finds were cancelled when their scratch files could not be opened again for their
// bytes (the scratch folder moved away during the scan), and what became of those files:
// none of the finds' bytes reached them, and each is removed where it is proven the one the
// run made.
void tellUnwrittenFinds(const KVApp::FolderScratchSource& scratch)
{
    const KVApp::FolderScratchSource::Unwritten unwritten = scratch.getUnwritten();
    if (unwritten.finds == 0)
        return;
    std::cerr << "kvtool recover: " << unwritten.finds << " finds were cancelled: their scratch files could not be "
              << "opened again for their bytes (" << std::strerror(unwritten.error) << ")";
    if (scratch.wasMovedAway())
        std::cerr << ", as the scratch folder '" << scratch.getFolder() << "' was moved or renamed during the scan";
    std::cerr << "; none of their bytes had been written";
    if (unwritten.removed == unwritten.finds)
        std::cerr << ", and their scratch files are removed\n";
    else
        std::cerr << ", and " << (unwritten.finds - unwritten.removed)
                  << " of their scratch files stay, as nothing proves them the ones this run made\n";
}

} // namespace

int runRecoverCommand(const std::vector<std::string>& args)
{
    RecoverOptions options;
    if (!parse(args, options))
        return usage();

    struct stat info {};
    if (::stat(options.image.c_str(), &info) != 0) {
        std::cerr << "kvtool recover: cannot open '" << options.image << "': " << std::strerror(errno) << '\n';
        return 1;
    }
    // A folder, a character device or a pipe opens, and the scan then fails after the
    // output folder was made.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        std::cerr << "kvtool recover: cannot open '" << options.image
                  << "': it is neither an image file nor a block device\n";
        return 1;
    }
    // Ctrl-C, a termination request or a hang-up stops the run as the stop button would.
    const StopSignals stopSignals;
    std::error_code error;

    Application::HeadlessSession session;
    std::string failure;
    std::unique_ptr<KVController> controller = KVApp::startController(options.startup, UISeams{}, failure);
    if (!controller)
        return 1;

    // Every choice is checked before anything is made: a refused command line leaves no
    // folder behind.
    const std::string brand = options.brand ? *options.brand
                                            : (controller->getBrands().empty()
                                                   ? std::string()
                                                   : controller->getBrands().front()->getDisplayName());
    controller->setSelectedBrand(brand);
    if (controller->getSelectedBrand() != brand) {
        std::cerr << "kvtool recover: unknown brand '" << brand << "'\n";
        return 1;
    }
    if (!setCategories(*controller, options.categories.value_or("Image,Video,Audio,Other")))
        return 2;

    KV::Kelvane& engine = controller->getEngine();
    options.image = std::filesystem::absolute(options.image, error).lexically_normal().string();
    const Utils::Result added = engine.addVirtualDevice(options.image, 512, 0, 0);
    // The device lists take the new image file in.
    controller->refreshDevices();
    if (added != Utils::resOK || engine.getVirtualDeviceCount() == 0) {
        const std::string refusal = added == Utils::resOK ? std::string() : imageMapRefusal(options.image);
        std::cerr << "kvtool recover: cannot open '" << options.image
                  << "' as a device: " << (refusal.empty() ? resultText(added) : refusal) << '\n';
        return 1;
    }
    KV::DeviceReference* device = engine.findVirtualDevice(options.image.c_str());
    if (!device)
        device = engine.getVirtualDevice(engine.getVirtualDeviceCount() - 1);

    // Nothing may be written to the device being recovered: neither the output nor the
    // scratch files.
    // The scan's own check: the work folders and the save use the same one.
    std::shared_ptr<const KVApp::ScannedDeviceGuard> scanned = KVApp::ScannedDeviceGuard::of(*device, options.image);
    // Checked before anything is made: even a folder would be written to the device.
    if (scanned->isOnScannedDevice(options.outputFolder)) {
        std::cerr << "kvtool recover: '" << options.outputFolder << "' lies on the device being scanned\n";
        return 1;
    }
    if (options.scratchFolder && scanned->isOnScannedDevice(*options.scratchFolder)) {
        std::cerr << "kvtool recover: '" << *options.scratchFolder << "' lies on the device being scanned\n";
        return 1;
    }
    std::filesystem::create_directories(options.outputFolder, error);
    if (!std::filesystem::is_directory(options.outputFolder)) {
        std::cerr << "kvtool recover: cannot make the folder '" << options.outputFolder << "'\n";
        return 1;
    }
    const std::string scratchFolder = options.scratchFolder.value_or(options.outputFolder) + "/.kvc.scratch";
    if (options.scratchFolder)
        std::filesystem::create_directories(*options.scratchFolder, error);
    KVApp::FolderScratchSource scratch(scratchFolder);
    // A find a stopped save had already saved (copied under its name) is not kept again.
    scratch.setSaveDirectory(std::filesystem::absolute(options.outputFolder, error).lexically_normal().string());
    // What runs into this folder left when they were killed: scratch files no running
    // program holds, and the part files no save holds in the dated save folders. A folder
    // another user could reach into, or one another program keeps locked, is not used.
    // A stop signal ends the clean-up within a moment, however long the records it reads.
    if (!scratch.holdAndClean([] { return StopSignals::interrupted().load(); })) {
        std::cerr << "kvtool recover: cannot use the scratch folder '" << scratchFolder
                  << "': " << scratch.getRefusal() << "; name another one with --scratch DIR\n";
        return StopSignals::interrupted().load() ? 130 : 1;
    }
    tellKeptFinds(scratch);
    if (scratch.wasCleanUpCut()) {
        std::cerr << "kvtool recover: interrupted while the scratch folder was cleaned up; what it had not looked at "
                     "stays for the next run\n";
        return 130;
    }
    Files::LeftoverFiles::removeStalePartsInOwnFolders(std::filesystem::canonical(options.outputFolder, error).string(),
                                                       KVApp::SaveFolderName::matches);
    // The dated save folder is named below OUTDIR when the scan starts; the user's own
    // choice of save directory is left alone.
    controller->setRunSaveDirectory(std::filesystem::absolute(options.outputFolder, error).lexically_normal().string());
    controller->setScratchFileSource(&scratch);

    controller->setSelectedDevice(device->getIdentifier());
    controller->setSelectedDeviceCheck(scanned);
    controller->setScanMode(options.mode);

    ConsoleScanUI ui;
    RecoverTicker ticker(*controller, options, scratch);
    controller->addListener(&ticker);
    const Utils::Time started = Utils::getTimeMicroseconds();
    // The mode the driver chose, not the page's default.
    auto scan = std::make_unique<ScanController>(*controller, ui, true);
    CancelCounter counter(*scan, ticker.cancelled);
    controller->getScanResult().setEventHandler(&counter);
    ticker.scan = scan.get();
    session.runUntil([&scan] { return scan->isFinished(); }, 24 * 3600 * 1000);
    // The finds are recorded as they come; a power cut in the save leaves them recorded.
    scratch.syncRecords();
    const double seconds = static_cast<double>(Utils::getTimeMicroseconds() - started) / 1e6;
    controller->removeListener(&ticker);

    KVApp::ScanResult& result = controller->getScanResult();
    long completed = 0;
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        KVApp::ScanResultItem* item = result.getItem(i);
        if (item->getStatus() == KVApp::ScanResultItem::stCompleted)
            ++completed;
        if (options.list) {
            std::cout << item->getDisplayName() << '\t' << FileInf::getFileTypeName(item->getFileInfo().fileType)
                      << '\t' << item->getSize() << '\t' << statusName(*item) << '\t'
                      << sha256OfFile(item->getScratchPath()) << '\n';
        }
    }
    const long found = static_cast<long>(result.getItemCount()) + ticker.cancelled;
    char summary[160];
    std::snprintf(summary, sizeof summary, "found %ld files, %ld completed, %ld cancelled, %.2f s, %.1f files/s",
                  found, completed, ticker.cancelled, seconds, seconds > 0 ? static_cast<double>(found) / seconds : 0.0);
    std::cout << summary << '\n';
    tellUnwrittenFinds(scratch);
    const std::uint64_t unreadableBlocks = result.getUnreadableBlocks();
    const std::uint64_t bytesPastEnd = result.getBytesPastEnd();
    tellEndsBeforeVolume(std::cerr, "kvtool recover: ", bytesPastEnd, *device,
                         options.mode == 1
                             ? "the files that lay there are not found, and one the end cuts is kept as <name>.partial"
                             : "the files that lie there are kept as <name>.partial as far as their bytes go, and "
                               "those named only in folder clusters there are not found");
    tellUnreadableBlocks(std::cerr, "kvtool recover: ", unreadableBlocks, *device, options.image,
                         "<name>.partial (not verified)", bytesPastEnd != 0);
    const Utils::Result outcome = result.getScanOutcome();
    controller->getScanResult().setEventHandler(nullptr);
    scan.reset();
    // A scan that ended with an error (a card pulled out, a device that stops answering)
    // still saves what it found whole, and fails, as one stopped for its scratch files does.
    const bool scanFailed = outcome != Utils::resOK && !(ticker.stop != ScanStop::none && outcome == Utils::resCancelled);
    if (scanFailed)
        std::cerr << "kvtool recover: the scan ended: " << resultText(outcome) << '\n';
    // A line of the records that could not be written after the last scratch file was made
    // ended no scan; the run fails for it all the same.
    const bool recordFailed = scratch.getRecordError() != 0;
    if (recordFailed && ticker.stop != ScanStop::scratchFull && ticker.stop != ScanStop::scratchRefused)
        reportRecordFailure(scratch, "the scan ended");
    int exitCode = scanFailed || recordFailed || ticker.stop == ScanStop::scratchFull ||
                           ticker.stop == ScanStop::scratchRefused
                       ? 1
                       : 0;
    bool interrupted = ticker.stop == ScanStop::interrupted;
    if (interrupted) {
        // Stopped by the user: nothing more is done; what was found whole stays.
        std::cerr << "kvtool recover: interrupted during the scan\n";
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getStatus() == KVApp::ScanResultItem::stCompleted)
                result.getItem(i)->closeScratchFile();
    } else if (!options.scanOnly) {
        // Items still recovering (a stopped scan) have no whole scratch file to save.
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getStatus() != KVApp::ScanResultItem::stCompleted)
                result.getItem(i)->setSelected(false);
        if (options.select && !selectItems(result, *options.select)) {
            // Nothing is saved, and nothing found whole is lost: every such file is kept
            // below, for a run with the right names or for the user to take.
            for (std::size_t i = 0; i < result.getItemCount(); ++i)
                result.getItem(i)->setSelected(result.getItem(i)->getStatus() == KVApp::ScanResultItem::stCompleted);
            exitCode = 2;
        } else {
            exitCode = std::max(exitCode, saveChosenFiles(session, *controller, options, interrupted));
        }
    }
    // Files found whole and not saved are moved where the user finds them, and where no
    // later run removes them; each one is named. Their scratch folder is reached where it
    // is now, though the user may have moved it (or the folder around it) meanwhile.
    std::vector<KVApp::FolderScratchSource::Unsaved> unsaved;
    std::vector<const KVApp::ScanResultItem*> unsavedItems;
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        KVApp::ScanResultItem* item = result.getItem(i);
        // A selected file the save did not reach keeps its scratch file (closed, it outlives
        // its item).
        if (!options.scanOnly && item->isSelected())
            item->closeScratchFile();
        if (item->hasScratchFile())
            continue;
        // The scratch file's path as it was made (a saved item's path is its saved file's).
        unsaved.push_back({item->getImageKey(), item->getSavedName(), item->isSaved()});
        unsavedItems.push_back(item);
    }
    std::map<std::string, std::size_t> keptIn;
    std::size_t stayed = 0;
    std::size_t unmarked = 0;
    std::string stayedIn = scratch.getFolder();
    const auto tellKept = [&](std::size_t index, const KVApp::UnsavedFileKeeper::Kept& kept) {
        std::cerr << "kvtool recover: kept '" << unsavedItems[index]->getDisplayName() << "' as '" << kept.path << "'";
        if (kept.moved) {
            ++keptIn[Utils::getDirectory(kept.path)];
        } else {
            ++stayed;
            stayedIn = Utils::getDirectory(kept.path);
            std::cerr << " (it could not be moved out of the scratch folder: " << std::strerror(kept.error);
            if (!kept.marked) {
                ++unmarked;
                std::cerr << "; nor kept from a later run's clean-up: copy it out before the next run, which may "
                             "remove it";
            }
            std::cerr << ")";
        }
        std::cerr << '\n';
    };
    scratch.keepUnsaved(controller->getSaveFolderPath(), unsaved, tellKept);
    result.clear();
    for (const auto& [folder, count] : keptIn)
        std::cerr << "kvtool recover: " << count << " unsaved files are kept in '" << folder << "'\n";
    // Left in the scratch folder under their found names or read-only: no clean-up of a
    // later run takes them. Those that could be neither are named as such.
    if (!scratch.removeFolderIfUnused() && stayed > 0) {
        std::cerr << "kvtool recover: " << stayed << " unsaved files stay in '" << stayedIn << "'";
        if (unmarked == 0)
            std::cerr << ", where no later run removes them; copy them out from there\n";
        else
            std::cerr << "; " << unmarked << " of them could not be kept from a later run's clean-up: copy them out "
                         "before the next run, which may remove them\n";
    }
    // A stop signal after the last look at it still stopped the user's run, as in kvtool scan.
    if (interrupted || StopSignals::interrupted().load())
        return 130;
    // A run that did all it could, past blocks it could not read, says so in its status.
    return exitCode == 0 && (unreadableBlocks != 0 || bytesPastEnd != 0) ? kExitUnreadableBlocks : exitCode;
}

} // namespace KvTool
