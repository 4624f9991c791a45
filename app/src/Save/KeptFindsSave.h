#pragma once

#include "scratch/src/KeptFindsFolder.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Files {
class HeldFolder;
class PartRecord;
}

namespace KVApp {

class SaveThread;

// The save of one folder of kept finds (the finds a stopped run could not save) into the
// save directory, run as any save: on a save thread, which moves or copies the files in
// batches, makes them durable, names them and only then removes the kept copies (GUI
// thread drives it on the tick). The files go into a folder of their own, made for this
// save, named as any save folder after the stopped run's start ("YYYY-MM-DD hh.mm", then
// " (n)" while that name is taken), never into a folder another run made. Its part files
// are recorded there (PartRecord), so that a later start removes those a kill leaves. A stop
// gives up the copy under way; the files not saved stay kept where they were.
class KeptFindsSave {
public:
    using ThreadFactory = std::function<std::unique_ptr<SaveThread>(bool pretendErrors)>;

    KeptFindsSave();
    ~KeptFindsSave();
    KeptFindsSave(const KeptFindsSave&) = delete;
    KeptFindsSave& operator=(const KeptFindsSave&) = delete;

    // Starts saving the kept files of the folder into a new folder below saveDirectory;
    // wake asks for a tick (called on the save thread). 0, or the errno when nothing was
    // started (ENOENT: no kept file; EBUSY: a save of kept finds runs).
    int start(const std::string& keptFolder, const std::string& saveDirectory, bool pretendErrors,
              std::function<void()> wake);
    // Hands the thread's events on and queues the files behind them; ends the run once
    // every file was reported (or, after a stop, those in flight). True when it ended in
    // this call.
    bool processEvents();
    // No file more starts and the copy under way is given up; the run ends at the next
    // processEvents once the thread has reported what it made durable.
    void requestStop();
    // While held no file more starts (a question about the run is open).
    void setHeld(bool held);
    bool isRunning() const { return m_thread != nullptr; }
    bool isThreadRunning() const;
    bool isStopping() const { return m_thread && m_stopped; }
    SaveThread* getThread() const { return m_thread.get(); }
    // Gives up the thread (the shutdown keeps one still running, or ends it).
    std::unique_ptr<SaveThread> takeThread();
    void setThreadFactory(ThreadFactory factory) { m_threadFactory = std::move(factory); }

    const std::string& getKeptFolder() const { return m_keptFolder; }
    std::size_t getTotal() const { return m_files.size(); }
    // Files the save thread has made durable under their names, reported or not yet.
    std::size_t getSavedNow() const;
    // Whether the last run was stopped before every file was tried.
    bool wasStopped() const { return m_stopped; }
    // What the run did: files saved, files left kept, the errno of the last failure, the
    // folder it saved into. While it runs, what was reported so far.
    const KeptFindsFolder::Outcome& getOutcome() const { return m_outcome; }

    // The name of the folder of the kept finds' save: the stopped run's save folder name
    // without its " (n)" (the series starts again where the name is taken), or the name of
    // the given time when the folder tells no run (the scratch folder itself).
    static std::string folderNameFor(const std::string& keptFolder, std::uint64_t now);

private:
    int makeFolder(const std::string& saveDirectory);
    void queueFiles();
    void end();

    std::unique_ptr<SaveThread> m_thread;
    ThreadFactory m_threadFactory;
    std::shared_ptr<Files::HeldFolder> m_folder;
    std::shared_ptr<Files::PartRecord> m_record;
    std::string m_keptFolder;
    std::vector<std::string> m_files;
    std::size_t m_next = 0;
    std::size_t m_inFlight = 0;
    std::size_t m_failed = 0;
    bool m_stopped = false;
    bool m_held = false;
    KeptFindsFolder::Outcome m_outcome;
};

} // namespace KVApp
