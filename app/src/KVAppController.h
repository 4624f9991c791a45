#pragma once

#include "app/src/DataTypeCategory.h"
#include "app/src/Devices/DeviceIcons.h"
#include "app/src/Devices/DeviceLists.h"
#include "app/src/GUIController.h"
#include "app/src/Save/SaveRun.h"
#include "app/src/Save/SaveRunContext.h"
#include "core/src/Result.h"
#include "core/src/Time.h"
#include "recognition/src/FileTypes.h"
#include "app/src/Save/KeptFindsSave.h"
#include "scratch/src/KeptFindsFolder.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/WorkDirectories.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class BrandDefinition;
class wxColour;
class wxFont;
class wxWindow;

namespace Configuration {
class Value;
}

namespace FileInf {
class FileInfo;
}
namespace Threads {
class Thread;
}
namespace KV {
class DeviceReference;
class Kelvane;
} // namespace KV

namespace KVApp {

class SaveEventHandler;
class ScannedDeviceGuard;
class SaveThread;
class SaveThreadEvent;
class SavedFileList;
class ScanResult;
class ScanBitmapMaker;
class ScanThread;
class ScratchFileSource;
class WorkDirectoriesScratchSource;

// A text without its number prefix: when the part before the first blank reads whole as
// a decimal number, the text after that blank; otherwise the whole text. Nothing trimmed.
std::string stripNumberPrefix(const std::string& text);

// The application controller of the recovery workflow: owns the engine, the work
// directories, the camera brands and the meta-information table, and keeps the user's
// choices (device, brand, categories, language, save folder) in the settings tree. The save
// run is its own (SaveRun), seeing the controller as its SaveRunContext.
class Controller : public Application::GUIController, private SaveRunContext {
public:
    // The sizes and budgets read from the branding at start-up.
    struct ImageLimits {
        std::int32_t previewMaxHeight = 0;
        std::int32_t previewMaxWidth = 0;
        std::int32_t previewCacheMB = 0;
        std::int32_t thumbnailHeight = 0;
        std::int32_t thumbnailWidth = 0;
        std::int32_t thumbnailCacheMB = 0;
    };
    static constexpr std::int32_t kMaximumImageSize = 4096;

    explicit Controller(const Application::StartupOptions& options = {});
    ~Controller() override;

    // The one application controller, from the start of its construction.
    static Controller* getInstance();

    void onTick() override;
    virtual void onCategoriesChanged() {}
    virtual void onSaveDirectoryChanged() {}
    virtual void onBrandChanged() {}
    virtual void onDeviceChanged() {}

    std::string getSelectedDevice();
    KV::DeviceReference* findSelectedDevice();
    // The first listed device, then the first of all devices, with that identifier; null
    // when none (the lists are empty until the first refresh).
    KV::DeviceReference* findDevice(const std::string& identifier) const;
    void setSelectedDevice(const std::string& identifier);
    std::string getSelectedBrand();
    void setSelectedBrand(const std::string& name);
    const BrandDefinition* findBrand(const std::string& name) const;
    const std::vector<std::unique_ptr<BrandDefinition>>& getBrands() const { return m_brands; }

    bool isCategoryEnabled(std::int32_t category);
    bool anyCategoryEnabled();
    void setCategoryEnabled(std::int32_t category, bool enabled);
    static std::string getCategoryName(std::int32_t category);

    void applyEnabledTypes();
    const std::vector<FileInf::FileTypeId>& getRecoverableFileTypes() const { return m_recoverableFileTypes; }
    const std::vector<std::uint32_t>& getMetaInfoProperties(FileInf::FileTypeId type) const;
    // Label and value of every property the table lists for the record's file type.
    void getMetaInfo(const FileInf::FileInfo& info, std::vector<std::pair<std::u16string, std::u16string>>& list) const;

    void setLanguage(const std::string& languageID);
    std::string getDefaultSaveDirectory();
    std::string getSaveDirectory();
    void setSaveDirectory(const std::string& directory);
    // The folder the scans name their save folder in and the saves write below, in place
    // of the user's saved choice, which stays as it is (a tool's own output folder). Empty:
    // the user's choice.
    void setRunSaveDirectory(const std::string& directory) { m_runSaveDirectory = directory; }
    // The run's save directory when one is set, otherwise the user's choice.
    std::string getRunSaveDirectory();

    // Refreshes the engine's device lists and rebuilds the listed and all devices (the
    // device page's deferred action); does nothing while a scan or save thread exists.
    virtual void refreshDevices();
    // Whether a scan thread exists: choices that a scan reads are then frozen.
    virtual bool hasScanThread() const;
    // Whether a save thread exists: the device lists are then frozen too.
    virtual bool hasSaveThread() const;
    // Whether a run holds the settings that the Options dialog changes: a save thread
    // exists, or a scan thread that is not paused.
    bool isRunActive() const;
    // For a close that cannot be refused (session end, SIGTERM, SIGHUP) while runs exist:
    // the scan looks for no more files and writes the finds in hand whole, the save run
    // stops; waits up to the limit for their threads to end, handing the scan's events to
    // the result meanwhile, so that each find is finished and recorded by its own thread
    // instead of being cut off by the exit. True when no run thread is left running.
    bool stopRunsForExit(std::chrono::milliseconds limit);
    // The user chose to leave and let the finds not saved go (asked, or none was left
    // unsaved): the controller's end removes the scratch files. Without this choice its end
    // keeps every find its work folders recorded, as a killed run leaves them, for the next
    // start to keep and name: a signal, the session's end or a lost display never cost a
    // find. Finds of a scratch source a driver brought (setScratchFileSource) are the
    // driver's to keep.
    void letUnsavedGoAtExit() { m_unsavedLetGo = true; }
    bool isUnsavedLetGoAtExit() const { return m_unsavedLetGo; }
    // The longest the controller's destruction waits for the scan and save threads and the
    // adopted workers to end after asking them to stop (default 5 s). A worker still
    // running then is left behind unjoined, with what it uses (ShutdownLeftovers), so
    // that the exit never hangs on it.
    void setShutdownWaitLimit(std::chrono::milliseconds limit) { m_shutdownWaitLimit = limit; }
    // The save run's part of that: ask it to stop, giving up a copy under way (its scratch
    // file stays); whether its thread still runs.
    virtual void requestSaveStop();
    virtual bool isSaveThreadRunning();
    // Takes a worker whose window stopped waiting for it (a device copy stuck in a read
    // after Cancel): it is never killed, only joined once it has ended (on the tick) or at
    // shutdown. While one lives the device lists are frozen, since it may still read a
    // device.
    void adoptThread(std::unique_ptr<Threads::Thread> thread);
    // Whether an adopted worker still runs (those that ended are joined first).
    bool hasAdoptedThreads();

    // The devices the device page shows, in display order, and every device.
    const std::vector<KV::DeviceReference*>& getListedDevices() const { return m_deviceLists.getListed(); }
    const std::vector<KV::DeviceReference*>& getAllDevices() const { return m_deviceLists.getAll(); }
    // The branding's filter of the listed devices.
    bool isDeviceIncluded(const KV::DeviceReference& device) const;
    // Opens an image file (canonical path, whole file, 512-byte blocks) as a device unless
    // a scan or save runs, refreshes the lists and returns the device listed under the
    // canonical path; null when the file cannot be opened and is not listed already. Then
    // problem (when given) says why: resNotFound, resAccessDenied, resNotSupported (not a
    // regular file), resBusy (a scan or save runs) or resIOError.
    KV::DeviceReference* addImageFileDevice(const std::string& path, Utils::Result* problem = nullptr);
    // The icon the branding's rules choose (null: none matches or no decoder is set).
    std::shared_ptr<const DeviceIconBitmap> getDeviceIcon(const KV::DeviceReference& device) const;
    const DeviceIcons& getDeviceIcons() const { return m_deviceIcons; }
    // The GUI toolkit's picture decoder for the icons (not owned).
    void setDeviceIconDecoder(DeviceIconDecoder* decoder) { m_deviceIcons.setDecoder(decoder); }

    // The branding's named styles ("UI/Styles/" + name) for the windows. Defined with the
    // widget kit (gui/src/ControllerStyles.cpp), which every program with windows links.
    // A missing style or required value raises OEM::OEMError.
    void applyStyle(const std::string& name, wxWindow* window);
    wxFont getStyleFont(const std::string& name);
    wxColour getStyleTextColor(const std::string& name);
    wxColour getStyleBackgroundColor(const std::string& name);
    wxColour getStyleBorderColor(const std::string& name);

    KV::Kelvane& getEngine() { return *m_engine; }
    WorkDirectories& getWorkDirectories() { return *m_workDirectories; }
    const ImageLimits& getImageLimits() const { return m_imageLimits; }
    bool getPretendScratchErrors() const { return m_pretendScratchErrors; }
    bool getPretendSaveErrors() const override { return m_pretendSaveErrors; }
    std::int32_t getScanMode() const { return m_scanMode; }

    // The scan run (GUI thread). The mode is one of 0 ContentNonOverlapping ...
    // 4 FileSystemExtended; any other value sets nothing on the engine.
    void setScanMode(std::int32_t mode);
    void setDefaultScanMode();
    static std::string getScanModeName(std::int32_t mode);
    // Names the save folder after the start time, makes the scratch folder off the
    // scanned device, sets the mode on the engine and starts the scan thread.
    void startScan();
    bool isScanning() const { return m_scanThread != nullptr; }
    ScanThread* getScanThread() const { return m_scanThread.get(); }
    void pauseScan();
    void resumeScan();
    void cancelScan();
    // Ends the scan once the files it has found are written: it looks for no more, and the
    // scan's events go on (unlike a pause, which would hold the writing too).
    void stopScanFinding();
    virtual bool isScanPaused() const;
    // 0 not paused or paused by the user, 1 out of scratch space, 2 scratch refused.
    std::int32_t getScanPauseReason() const;
    // With a pause for scratch files (reason 1 or 2): the errno of the finds' record line
    // that could not be written, when that is why; 0 otherwise.
    int getScanPauseRecordError() const;
    // With a pause for scratch files: the folders the refused scratch file was tried in, and
    // why each refused (empty when the scratch source does not tell).
    ScratchRefusal getScanPauseRefusal() const;
    // The lines of the finds' record that could not be written in the running scan, or in
    // the last one once it ended, and the errno of the last; none when its scratch source
    // does not report them.
    ScratchFileSource::RecordFailures getScanRecordFailures() const;
    // Found files whose bytes the scan is still writing to their scratch files.
    std::uint32_t getScanFilesBeingWritten() const;
    float getScanProgress() const;
    // Files found whose verdicts wait for their checks; whether the scan's reading of the
    // medium is over (then it only checks what it found).
    std::uint32_t getScanFilesBeingChecked() const;
    bool isScanReadDone() const;
    std::uint64_t getScanCurrentRate() const;
    std::uint64_t getScanAverageRate() const;
    std::uint64_t getScanPosition() const;
    std::string getSaveFolderPath() override;
    const std::string& getSaveFolderName() const override { return m_saveFolderName; }
    Utils::Time getScanStartTime() const { return m_scanStartTime; }
    Utils::Time getScanEndTime() const { return m_scanEndTime; }
    ScanResult& getScanResult() override;
    // Replaces the scan result (with its image caches) while no scan runs.
    void setScanResult(std::unique_ptr<ScanResult> result);
    // Gives the scan result the image pipeline's thumbnail and preview caches (sizes and
    // budgets from the branding) and the maker of the toolkit's bitmaps (not owned), while
    // no scan runs. Without it found files show no images.
    void useImageCaches(ScanBitmapMaker* bitmaps);
    // What lies on the selected device, built once after it was chosen (and again after
    // the device lists were refreshed) and handed on: the review page checks the save
    // directory with it, and the next scan gives it to the work folders and the save
    // folder's check. Null when no device is selected.
    std::shared_ptr<const ScannedDeviceGuard> getSelectedDeviceCheck();
    // Hands over the check of the selected device in place of building one (a tool that
    // checked its output folders with it before making them).
    void setSelectedDeviceCheck(std::shared_ptr<const ScannedDeviceGuard> check);
    // Where scratch files come from; null: the work directories.
    void setScratchFileSource(ScratchFileSource* source) { m_scratchOverride = source; }
    // The finds runs that were killed or stopped wrote whole into a scratch folder of the
    // work directories, kept for the user (by keepFindsOfStoppedRuns, at this start or an
    // earlier one): a folder that holds them, as it is now.
    struct KeptFinds {
        std::string folder;
        std::size_t count = 0;
        // Found once the devices were listed (the device page's refresh looks at every
        // candidate volume's folder), after the first page was shown.
        bool byDeviceList = false;
    };
    // Keeps what runs that were killed or stopped found whole and did not save, as their
    // records vouch for it, in the scratch folders of the work directories (the temporary
    // folder's, those the stored setting names and, once the devices are listed, every
    // candidate's): each moves, under the name it would have been saved under, into a
    // folder named for its run's save folder beside its scratch folder. Each folder is
    // looked at once; one no other running program holds only. At start-up, before any
    // clean-up of the scratch folders, so that the first page can say where they went. Then
    // lists every folder beside those scratch folders that holds kept finds, those kept at
    // an earlier start included: the user is told at every start while they are there.
    void keepFindsOfStoppedRuns();
    const std::vector<KeptFinds>& getKeptFindsOfStoppedRuns() const { return m_keptFinds; }
    // The user's choices for a folder of kept finds (an index of that list): its files are
    // saved into the save directory as any save is (KeptFindsSave: on a save thread, into a
    // folder of their own named after their run), or removed. 0 when the save started, else
    // the errno (EBUSY while a scan or save runs). The list is looked at again once the save
    // has ended, and after a let-go.
    int startKeptFindsSave(std::size_t index);
    KeptFindsFolder::Outcome letKeptFindsGo(std::size_t index);
    bool isSavingKeptFinds() const { return m_keptSave.isRunning(); }
    // The save of kept finds running or last run: its files, what it saved, where.
    const KeptFindsSave& getKeptFindsSave() const { return m_keptSave; }
    // Stops the save of kept finds: the copy under way is given up, the rest stay kept.
    void stopKeptFindsSave() { m_keptSave.requestStop(); }
    // True once after a save of kept finds has ended (the page then tells what it did).
    bool takeKeptFindsSaveEnd() { return std::exchange(m_keptSaveEnded, false); }
    // Makes the save thread of the next save of kept finds (tests); empty: a plain one.
    void setKeptFindsSaveThreadFactory(KeptFindsSave::ThreadFactory factory)
    {
        m_keptSave.setThreadFactory(std::move(factory));
    }
    // What the first page says of them, in the user's language, a line per folder; empty
    // when none were kept. byDeviceList: what the device page says of those its listing
    // kept, which the first page could not name.
    std::u16string describeKeptFinds(bool byDeviceList = false) const;
    // Hands queued scan events to the result for up to 20 ms of work, none while paused;
    // true when it found the queue empty.
    bool processScanEvents();

    // The save run (GUI thread). The selected items are queued on the save thread in order,
    // which saves them in batches; a full or refused destination asks the save event
    // handler whether to retry.
    // Refuses while a scan or save thread exists. A save folder on the scanned device ends
    // the run before any file with resInvalidConfiguration. Items saved by an earlier run
    // are skipped, so after a run that ended early a new one (into another save directory)
    // saves the rest; the list of saved files then goes on. Nothing to save makes no folder.
    void startSave();
    // Items selected for saving that no save run has saved yet.
    std::int32_t countUnsavedItems() { return m_saveRun.countUnsavedItems(); }
    // The same as the save folder holds it now, while the save's reports wait to be shown.
    // A save of kept finds counts its files not saved yet.
    std::int32_t countUnsavedItemsNow();
    // A save run or a save of kept finds has its thread.
    bool isSaving() const { return m_saveRun.getThread() != nullptr || m_keptSave.isRunning(); }
    bool isBusy() const { return m_scanThread != nullptr || isSaving(); }
    // The four below act on the save of kept finds too, while it runs.
    void pauseSave()
    {
        m_saveRun.pause();
        m_keptSave.setHeld(true);
    }
    void resumeSave()
    {
        m_saveRun.resume();
        m_keptSave.setHeld(false);
    }
    void cancelSave()
    {
        m_saveRun.cancel();
        m_keptSave.requestStop();
    }
    // A stop of the save was asked for: the run ends once the files in flight are reported.
    bool isSaveStopping() const { return m_saveRun.isStopping() || m_keptSave.isStopping(); }
    // Files of the save handed to its thread and not reported saved or failed yet.
    std::int32_t getSaveFilesInFlight() const { return m_saveRun.getFilesInFlight(); }
    // The dated folder the last save run made and saved into; empty when it made none. The
    // save page shows this one: the save folder path is worked out again from the save
    // directory, whose default name follows the language.
    const std::string& getMadeSaveFolderPath() const { return m_saveRun.getFolderPath(); }
    // The folder the completed page opens: the one the last file saved went into, though a
    // run that saves the rest elsewhere could make no folder of its own (SaveRun).
    const std::string& getSavedFolderPath() const { return m_saveRun.getSavedFolderPath(); }
    void setSaveEventHandler(SaveEventHandler* handler) { m_saveRun.setEventHandler(handler); }
    SaveEventHandler* getSaveEventHandler() const { return m_saveRun.getEventHandler(); }
    // Files saved whole and vouched for by the engine.
    std::int32_t getSavedCount() const { return m_saveRun.getSavedCount(); }
    // Files written whole whose bytes are not whole (a check found them damaged, or nothing
    // could vouch for them): saved under a name that says so, counted apart from the saved
    // ones; and of them the damaged ones.
    std::int32_t getUnverifiedCount() const { return m_saveRun.getUnverifiedCount(); }
    std::int32_t getDamagedCount() const { return m_saveRun.getDamagedCount(); }
    std::int32_t getSelectedCount() const { return m_saveRun.getSelectedCount(); }
    std::int32_t getFailedCount() const { return m_saveRun.getFailedCount(); }
    SaveThread* getSaveThread() const { return m_saveRun.getThread(); }
    // resOK when files may be saved into the folder; resInvalidConfiguration (logged, naming
    // the device) when it lies on the device being scanned (for a disk, any of its volumes)
    // or that device cannot be examined. After a scan the check the scan built is used;
    // before any, one of the selected device.
    Utils::Result checkSaveFolder(const std::string& folder) override;
    // Replaces the device test of checkSaveFolder (tests): true when the path lies on the
    // scanned device. Empty: the real test.
    void setSaveFolderGuard(std::function<bool(const std::string&)> onScannedDevice)
    {
        m_saveFolderGuard = std::move(onScannedDevice);
    }
    // Makes the save thread of the next run (tests: stand-in fault draws or writes); empty:
    // a plain SaveThread with the branding's PretendSaveErrors.
    void setSaveThreadFactory(std::function<std::unique_ptr<SaveThread>(bool pretendErrors)> factory)
    {
        m_saveRun.setThreadFactory(std::move(factory));
    }
    // The files of the last save run, in save order, for the burn dialog.
    const SavedFileList& getSavedFiles() const { return m_saveRun.getSavedFiles(); }
    // Hands queued save events to their handlers, for up to 20 ms of a tick; none while
    // they are held.
    void processSaveEvents()
    {
        if (!m_saveEventsHeld)
            m_saveRun.processEvents();
    }
    // Hands out every event the save thread has reported so far, however long that takes:
    // for a run that holds (pauseSave), whose thread reports only the files it has started.
    void deliverReportedSaveEvents();
    // While held, the ticks hand out no save event: a question about the run stands over
    // what was reported before it, and nothing on the page moves behind it.
    void holdSaveEvents(bool held) { m_saveEventsHeld = held; }

protected:
    void loadMetaInfo();
    void loadBrands();
    void loadDeviceIcons();

private:
    void readImageLimits();
    std::int32_t readLimit(const char* path, std::int32_t minimum, std::int32_t maximum);
    bool readBrandingFlag(const char* path) const;
    Configuration::Value& setting(const char* key);

    bool m_pretendScratchErrors = false;
    bool m_pretendSaveErrors = false;
    std::int32_t m_scanMode = -1;
    std::vector<std::unique_ptr<BrandDefinition>> m_brands;
    std::vector<FileInf::FileTypeId> m_recoverableFileTypes;
    std::array<std::vector<std::uint32_t>, FileInf::kFileTypeCount> m_metaInfo;
    std::unique_ptr<KV::Kelvane> m_engine;
    ImageLimits m_imageLimits;
    // Held apart so that a scan thread left running at shutdown can keep it.
    std::unique_ptr<WorkDirectories> m_workDirectories = std::make_unique<WorkDirectories>();
    bool m_workDirectoriesConfigured = false;
    bool m_scratchFolderCreated = false;
    bool m_unsavedLetGo = false;
    DeviceLists m_deviceLists;
    DeviceIcons m_deviceIcons;
    std::vector<std::unique_ptr<Threads::Thread>> m_adoptedThreads;
    std::chrono::milliseconds m_shutdownWaitLimit{5000};

    // Which workers shutdown had to leave running.
    struct LeftWorkers {
        bool scan = false;
        bool save = false;
        bool adopted = false;
    };
    // Asks every worker to stop, waits up to the shutdown limit for them to end and
    // leaves those still running behind, kept and unjoined; says which were left.
    LeftWorkers releaseWorkersForShutdown();

    void tickScan();
    // The scratch source the scan uses: the driver's, else the work directories'.
    ScratchFileSource* currentScratchSource() const;
    // The result tells the scratch source each name it gives a find.
    void recordNamesOf(ScanResult& result);
    void requestSaveTick() override;
    bool takeNextSaveFolderName() override;

    std::unique_ptr<ScanResult> m_scanResult;
    std::unique_ptr<WorkDirectoriesScratchSource> m_workDirectoriesScratch;
    // The scratch folders keepFindsOfStoppedRuns looked at, and what it kept.
    std::set<std::string> m_keptFindsLookedAt;
    std::vector<KeptFinds> m_keptFinds;
    // Keeps what the records of one scratch folder vouch for (keepFindsOfStoppedRuns).
    void keepFindsIn(const std::string& scratchFolder);
    // The folders whose scratch folders keepFindsOfStoppedRuns looks at.
    std::vector<std::string> keptFindsParents();
    // Lists the folders of kept finds beside them anew.
    void listKeptFinds();
    ScratchFileSource* m_scratchOverride = nullptr;
    std::unique_ptr<ScanThread> m_scanThread;
    std::string m_saveFolderName;
    // The number of the save folder name in its series: 1 the plain name, 2 on " (n)".
    int m_saveFolderNumber = 1;
    std::string m_runSaveDirectory;
    Utils::Time m_scanStartTime = 0;
    Utils::Time m_scanEndTime = 0;
    // Those of the last scan, taken as its thread ends.
    ScratchFileSource::RecordFailures m_lastScanRecordFailures;

    std::function<bool(const std::string&)> m_saveFolderGuard;
    // What lies on the device the last scan read, built once when it started and used by
    // the work directories and the save folder's check alike.
    std::shared_ptr<const ScannedDeviceGuard> m_scannedDevice;
    // The check of the selected device, and the device it is of.
    std::shared_ptr<const ScannedDeviceGuard> m_selectedDeviceCheck;
    std::string m_selectedDeviceCheckOf;
    SaveRun m_saveRun{*this};
    bool m_saveEventsHeld = false;
    KeptFindsSave m_keptSave;
    bool m_keptSaveEnded = false;
    // Hands on the events of the save of kept finds; lists the kept finds anew at its end.
    void tickKeptFindsSave();
};

} // namespace KVApp
