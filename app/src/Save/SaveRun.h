#pragma once

#include "app/src/Save/SaveRunContext.h"
#include "core/src/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Files {
class HeldFolder;
class PartRecord;
}

namespace KVApp {

class SaveEventHandler;
class SaveThread;
class SaveThreadEvent;
class SavedFileList;

// One save of the selected found files into the scan's save folder (GUI thread). The
// selected items are queued on the save thread in order, up to SaveThread::kMaxJobsInFlight
// at a time, which saves them in batches into the folder the run made and holds; its events
// reach the save event handler on the tick, and a full or refused destination becomes a
// question whose answer retries the same file (and then the rest) or ends the run.
class SaveRun {
public:
    explicit SaveRun(SaveRunContext& context);
    ~SaveRun();
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;

    // Refuses while its thread exists. A save folder refused by the context ends the run
    // before any file with resInvalidConfiguration. Items saved by an earlier run are
    // skipped, so after a run that ended early a new one (into another save directory) saves
    // the rest; the list of saved files then goes on. Nothing to save makes no folder.
    void start();
    // Items selected for saving that no save run has saved yet.
    std::int32_t countUnsavedItems();
    // The same as the save folder holds it now: the files the thread has reported saved and
    // whose events are not handed out yet count as saved.
    std::int32_t countUnsavedItemsNow();
    void pause();
    void resume();
    void cancel();
    // Asks the run to stop at once: no further job starts, a copy under way is given up
    // (its scratch file stays, as the files not started; it counts neither as saved nor as
    // failed), and the thread makes what it readied durable and ends.
    void requestStop();
    bool isThreadRunning() const;
    // A stop was asked for (cancel, requestStop) and the run ends once the files in flight
    // are reported.
    bool isStopping() const { return m_thread && m_endCode == Utils::resCancelled; }
    // Files handed to the thread and not reported saved or failed yet: after a cancel, the
    // files the run still finishes.
    std::int32_t getFilesInFlight() const { return m_filesInFlight; }
    // The folder the run saves into, as it made and holds it; empty when it made none
    // (nothing to save, or it could not be made). It stays what it was made as, whatever
    // the save directory's name becomes later (its default name follows the language).
    const std::string& getFolderPath() const { return m_folderPath; }
    // The folder for the user to open: the one the last file saved went into, by this run
    // or, when it saved none, by the earlier runs whose rest it saves (one that could not
    // make its own folder leaves their files where they are); before any file is saved, the
    // folder this run made (empty when it made none).
    const std::string& getSavedFolderPath() const
    {
        return m_savedFolderPath.empty() ? m_folderPath : m_savedFolderPath;
    }
    // Hands queued save events to their handlers, for up to 20 ms of a tick; true when it
    // ended for want of an event it could take now, false when its time ran out first.
    bool processEvents();

    SaveThread* getThread() const { return m_thread.get(); }
    // Gives up the thread (the shutdown keeps one still running, or ends it).
    std::unique_ptr<SaveThread> takeThread();

    void setEventHandler(SaveEventHandler* handler) { m_handler = handler; }
    SaveEventHandler* getEventHandler() const { return m_handler; }
    // Makes the save thread of the next run (tests); empty: a plain SaveThread with the
    // context's PretendSaveErrors.
    void setThreadFactory(std::function<std::unique_ptr<SaveThread>(bool pretendErrors)> factory)
    {
        m_threadFactory = std::move(factory);
    }

    std::int32_t getSavedCount() const { return m_savedCount; }
    // Files saved as not whole (FindName::savedName), and of them those a check found
    // damaged (the others are not verified).
    std::int32_t getUnverifiedCount() const { return m_unverifiedCount; }
    std::int32_t getDamagedCount() const { return m_damagedCount; }
    std::int32_t getSelectedCount() const { return m_selectedCount; }
    std::int32_t getFailedCount() const { return m_failedCount; }
    // The files of the last run, in save order.
    const SavedFileList& getSavedFiles() const;

private:
    // Holds the run's own save folder in m_folder: the one it made when it is still at the
    // save folder path, else a new one made there (the next " (n)" name when another run
    // made that name first). 0, or the errno.
    int holdOwnFolder();
    void saveNextFile();
    // Queues the scratch file source to be saved as name in the save folder.
    void queueJob(const std::string& source, const std::string& name);
    // The save folder's path as the jobs name it: the one the run holds.
    std::string saveFolderPath() const;
    // Takes back the jobs not started yet; they are no longer in flight.
    void withdrawJobs();
    void finish();
    void abort(Utils::Result code);
    void end();
    // Gives the run's folder a new record of the part files made in it (PartRecord).
    void recordParts();
    void handleStarted(const SaveThreadEvent& event);
    void handleProgress(const SaveThreadEvent& event);
    void handleFailed(const SaveThreadEvent& event, Utils::Result code);
    void handleCompleted(const SaveThreadEvent& event);
    // Makes and holds the folder a retry saves into: the current save folder, checked
    // first; false when that folder is refused.
    bool holdRetryFolder();

    SaveRunContext& m_context;
    std::unique_ptr<SaveThread> m_thread;
    // The folder the run writes into, made and held open for the whole run (the thread
    // shares it).
    std::shared_ptr<Files::HeldFolder> m_folder;
    // The record of the part files made in m_folder, until the run ends.
    std::shared_ptr<Files::PartRecord> m_partRecord;
    // The path of m_folder once the run holds it (getFolderPath).
    std::string m_folderPath;
    // The folder of the last file saved, by this run or the earlier ones whose rest it saves.
    std::string m_savedFolderPath;
    SaveEventHandler* m_handler = nullptr;
    std::unique_ptr<SavedFileList> m_savedFiles;
    std::function<std::unique_ptr<SaveThread>(bool)> m_threadFactory;
    Utils::Result m_endCode = Utils::resOK;
    bool m_paused = false;
    // Set while events are handed out: a question's nested event loop ticks too.
    bool m_handlingEvents = false;
    std::size_t m_nextItemIndex = 0;
    std::int32_t m_filesInFlight = 0;
    // The names the files in flight are saved under, by scratch file: a retry saves a file
    // under the same name.
    std::map<std::string, std::string> m_namesInFlight;
    std::int32_t m_savedCount = 0;
    std::int32_t m_unverifiedCount = 0;
    std::int32_t m_damagedCount = 0;
    std::int32_t m_selectedCount = 0;
    std::int32_t m_failedCount = 0;
};

} // namespace KVApp
