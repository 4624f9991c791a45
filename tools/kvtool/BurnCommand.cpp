/*
 * Burns files to disc and lists recorders from the command line, with no window. A recorder
 * argument is first resolved to a drive ID; a pseudo-recorder is registered with the shared
 * DriveService on the way, so this has to come before the burn starts. A plain loop then takes the
 * place of a GUI timer and drives the BurnController to its end state, while ConsoleBurnUI prints
 * what happens and tells the loop when a disc is too small. Listing uses the same service but
 * reads the recorders through a Manager.
 */
#include "BurnCommand.h"

#include "ConsoleBurnUI.h"
#include "ResultText.h"
#include "StopSignals.h"

#include "app/src/Burn/BurnController.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/KVController.h"
#include "core/src/LogDispatcher.h"
#include "core/src/LogEntry.h"
#include "settings/src/VariableSet.h"

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace KvTool {

namespace {

// Pause between two calls of the controller's onTimer(). The loop looks for Ctrl-C once per round,
// so a cancel can wait about this long.
constexpr auto kTimerInterval = std::chrono::milliseconds(200);
// How long the poller may take to list real drives before "recorders" prints.
constexpr auto kDriveScanWait = std::chrono::seconds(10);

// Warnings and errors of the burn (libburn's and libisofs's among them) on standard error.
class ErrorLog : public Log::LogDispatcher {
public:
    // Construction installs the object as the dispatcher and destruction leaves none, rather than
    // the one before it, so only one should exist at a time.
    ErrorLog()
    {
        setMinimumLevel(Log::kWarning);
        Log::setDispatcher(this);
    }
    ~ErrorLog() override { Log::setDispatcher(nullptr); }

protected:
    void write(const Log::LogEntry& entry) override { Log::writeToStderr(entry); }
};

// Gives the controller a fixed list: each call returns a copy of the same files, whatever has been
// burned meanwhile.
class FileList : public SavedFileSource {
public:
    explicit FileList(std::vector<SavedFile> files) : m_files(std::move(files)) {}
    std::vector<SavedFile> getSavedFiles() const override { return m_files; }

private:
    std::vector<SavedFile> m_files;
};

// Registers a pseudo-recorder for a stdio: spec and answers the recorder ID; a drive
// address is answered as it is.
bool recorderIdOf(const std::string& spec, std::string& id, std::ostream& errors)
{
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (spec.rfind("stdio:", 0) != 0) {
        id = spec;
        return true;
    }
    std::string error;
    const Utils::Result r = DiscRec::DriveService::instance().addPseudoRecorder(spec, error);
    // A recorder that is registered already is as good as a new one, so the same spec can be used
    // again in one process.
    if (r != Utils::resOK && r != Utils::resAlreadyExists) {
        errors << "kvtool: " << error << '\n';
        return false;
    }
    // The ID is the part before the first comma, without trailing slashes:
    // "stdio:/tmp/discs/,sectors=1000" becomes "stdio:/tmp/discs".
    id = spec.substr(0, spec.find(','));
    // "stdio:" has 6 characters, so a limit of 7 keeps the root folder "stdio:/" from losing its
    // only slash.
    while (id.size() > 7 && id.back() == '/')
        id.pop_back();
    // Headless, a folder that is not there would be an empty tray waited for forever.
    struct stat st{};
    if (::stat(id.c_str() + 6, &st) != 0 || !S_ISDIR(st.st_mode)) {
        errors << "kvtool: the pseudo-recorder's folder does not exist: " << id.substr(6) << '\n';
        return false;
    }
    return true;
}

} // namespace

int burnSavedFiles(const std::string& recorderSpec, const std::vector<SavedFile>& files, std::ostream& out,
                   std::ostream& errors)
{
    if (!DiscRec::isIMAPI2Available()) {
        errors << "kvtool: disc recording is not available (libburn or libisofs did not start)\n";
        return 2;
    }
    std::string id;
    if (!recorderIdOf(recorderSpec, id, errors))
        return 2;
    // A pseudo-recorder burn needs no real drive, so they are switched off before the controller
    // starts.
    if (recorderSpec.rfind("stdio:", 0) == 0)
        DiscRec::DriveService::instance().setRealDrivesEnabled(false);

    // The order of these locals matters: they are destroyed in reverse, so the controller goes
    // before the list and the UI it was given, and the log stays installed until last.
    ErrorLog log;
    ConsoleBurnUI ui(out);
    FileList list(files);
    BurnController controller(&ui, list);
    StopSignals signals;
    const Utils::Result started = controller.start(id);
    // Only a start that left the controller idle ends here. If it failed but moved to another
    // state, the loop and the result lines below deal with it.
    if (started != Utils::resOK && controller.getState() == bsIdle) {
        errors << "kvtool: the burn did not start: " << resultText(started) << '\n';
        return started == Utils::resNotFound ? 2 : 1;
    }
    bool cancelled = false;
    while (controller.getState() != bsCompletedOK && controller.getState() != bsFailed) {
        // Headless, nobody can put in a larger disc: a disc too small ends the burn.
        if (!cancelled && (StopSignals::interrupted().load() || ui.wasMediaTooSmall())) {
            // cancel() is called once. The loop then goes on driving the controller until it
            // reaches an end state, so a cancelled burn still prints its result; continue checks
            // the state at once, without a sleep.
            cancelled = true;
            controller.cancel();
            continue;
        }
        std::this_thread::sleep_for(kTimerInterval);
        controller.onTimer();
    }
    out << "result " << getBurnStateName(controller.getState()) << ' '
        << Utils::resultName(controller.getErrorCode()) << '\n'
        << "files " << controller.getCompletedCount() << " of " << controller.getTotalCount() << " burned, "
        << controller.getPendingCount() << " pending\n"
        << "bytes " << controller.getCompletedSize() << " of " << controller.getTotalSize() << '\n'
        << "discs CD " << controller.getConsumedCD() << " DVD " << controller.getConsumedDVD() << '\n';
    for (const BurnFile& file : controller.getPendingFiles())
        out << "pending " << file.path << '\n';
    return controller.getState() == bsCompletedOK ? 0 : 1;
}

int runBurnCommand(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::cerr << "usage: kvtool burn RECORDER FILE...\n";
        return 2;
    }
    std::vector<SavedFile> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Every path is checked before the burn begins, so one bad name refuses the whole command.
        // stat() follows links, so a link to a regular file is accepted.
        struct stat st{};
        if (::stat(args[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::cerr << "kvtool: not a regular file: " << args[i] << '\n';
            return 2;
        }
        files.push_back(SavedFile{args[i], static_cast<std::uint64_t>(st.st_size), true});
    }
    return burnSavedFiles(args[0], files, std::cout, std::cerr);
}

// Pseudo-recorders are registered while the arguments are read, so one bad spec ends the command
// before anything is listed. The choice about real drives is applied once after the loop, which
// lets --no-drives stand anywhere.
int runRecordersCommand(const std::vector<std::string>& args)
{
    DiscRec::DriveService& service = DiscRec::DriveService::instance();
    if (!service.isAvailable()) {
        std::cerr << "kvtool: disc recording is not available (libburn or libisofs did not start)\n";
        return 1;
    }
    bool drives = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A --pseudo without a value after it fails this test and ends in the usage text.
        if (args[i] == "--pseudo" && i + 1 < args.size()) {
            std::string error;
            if (service.addPseudoRecorder(args[++i], error) != Utils::resOK) {
                std::cerr << "kvtool: " << error << '\n';
                return 2;
            }
        } else if (args[i] == "--no-drives") {
            drives = false;
        } else {
            std::cerr << "usage: kvtool recorders [--pseudo stdio:DIR,sectors=N[,type=T]]... [--no-drives]\n";
            return 2;
        }
    }
    service.setRealDrivesEnabled(drives);
    DiscRec::Manager manager;
    manager.refresh();
    if (drives) {
        // The first scan of real drives runs on the poller, followed by one media query.
        const auto deadline = std::chrono::steady_clock::now() + kDriveScanWait;
        // Reaching the deadline is no error: the list then shows what is known by that time.
        while (!service.isFirstPollDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The first refresh ran before the wait, so a second one is needed to pick up drives found
        // since.
        manager.refresh();
    }
    for (std::size_t i = 0; i < manager.getRecorderCount(); ++i) {
        DiscRec::Device* recorder = manager.getRecorder(i);
        if (!recorder->canWrite())
            continue;
        Translation::VariableSet properties;
        KVController::fillRecorderProperties(*recorder, properties);
        std::cout << "recorder " << recorder->getId() << '\n';
        for (const auto& [key, value] : properties.getVariables())
            std::cout << "  " << key << " = " << value << '\n';
    }
    return 0;
}

} // namespace KvTool
