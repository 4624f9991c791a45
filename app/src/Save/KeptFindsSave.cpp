#include "app/src/Save/KeptFindsSave.h"

#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveThreadEvent.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
#include "core/src/PartRecord.h"
#include "core/src/PathUtils.h"
#include "core/src/Time.h"
#include "core/src/UniqueFd.h"
#include "scratch/src/SaveFolderName.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KeptFindsSave";
// Names of the series tried for the folder: "name", "name (2)" ... "name (count)".
constexpr int kFolderNames = 1000;

// The errno a failed file's result stands for, as the notice names it.
int errorOf(Utils::Result result)
{
    switch (result) {
    case Utils::resOutOfSpace:
        return ENOSPC;
    case Utils::resAccessDenied:
        return EACCES;
    case Utils::resDirectoryNotFound:
    case Utils::resNotFound:
        return ENOENT;
    case Utils::resAlreadyExists:
        return EEXIST;
    case Utils::resNameTooLong:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// A failure every file behind it would meet too: the run stops, and they stay kept.
bool endsTheRun(Utils::Result result)
{
    return result == Utils::resOutOfSpace || result == Utils::resAccessDenied ||
           result == Utils::resDirectoryNotFound;
}

} // namespace

KeptFindsSave::KeptFindsSave() = default;

KeptFindsSave::~KeptFindsSave()
{
    m_thread.reset();
    if (m_record)
        m_record->close();
}

std::string KeptFindsSave::folderNameFor(const std::string& keptFolder, std::uint64_t now)
{
    std::string name = KeptFindsFolder::saveFolderNameOf(Utils::getFileName(keptFolder));
    // "... (n)": the number belonged to the stopped run's folder; this one takes the first
    // free name of the series.
    if (!name.empty() && name.back() == ')') {
        const std::size_t open = name.rfind(" (");
        if (open != std::string::npos && SaveFolderName::matches(name.substr(0, open)))
            name.resize(open);
    }
    return name.empty() ? SaveFolderName::make(Utils::toLocalBrokenDownTime(now), 1) : name;
}

int KeptFindsSave::makeFolder(const std::string& saveDirectory)
{
    if (!Utils::isDirectory(saveDirectory))
        Utils::createDirectories(saveDirectory);
    const Utils::UniqueFd directory(::open(saveDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return errno;
    const std::string name = folderNameFor(m_keptFolder, Utils::getTimeMicroseconds());
    std::string given;
    Utils::UniqueFd made = Utils::makeNumberedFolder(directory.get(), name, kFolderNames, given);
    if (!made.valid())
        return errno;
    auto folder = std::make_shared<Files::HeldFolder>();
    if (const int error = folder->adopt(std::move(made), saveDirectory + "/" + given); error != 0)
        return error;
    m_folder = std::move(folder);
    // A part file a kill leaves is removed by a later start where this record proves it.
    m_record = std::make_shared<Files::PartRecord>();
    if (const int error = m_record->open(*m_folder); error != 0)
        KV_LOG(kLogTag, Log::kWarning) << "Cannot keep a record of the part files in " << m_folder->getPath() << ": "
                                       << std::strerror(error);
    m_folder->recordPartsIn(m_record, "");
    return 0;
}

int KeptFindsSave::start(const std::string& keptFolder, const std::string& saveDirectory, bool pretendErrors,
                         std::function<void()> wake)
{
    if (m_thread)
        return EBUSY;
    m_keptFolder = keptFolder;
    m_files = KeptFindsFolder::filesIn(keptFolder);
    m_next = m_inFlight = m_failed = 0;
    m_stopped = m_held = false;
    m_outcome = KeptFindsFolder::Outcome{};
    m_outcome.left = m_files.size();
    if (m_files.empty())
        return m_outcome.error = ENOENT;
    if (const int error = makeFolder(saveDirectory); error != 0) {
        KV_LOG(kLogTag, Log::kError) << "Could not make a folder for the kept finds of " << keptFolder << " in "
                                     << saveDirectory << ": " << std::strerror(error);
        return m_outcome.error = error;
    }
    m_outcome.target = m_folder->getPath();
    m_thread = m_threadFactory ? m_threadFactory(pretendErrors) : std::make_unique<SaveThread>(pretendErrors);
    if (m_thread) {
        m_thread->holdFolder(m_folder);
        m_thread->setWakeHandler(std::move(wake));
    }
    if (!m_thread || !m_thread->start()) {
        KV_LOG(kLogTag, Log::kError) << "Could not start the save thread for the kept finds";
        m_thread.reset();
        end();
        return m_outcome.error = EAGAIN;
    }
    KV_LOG(kLogTag, Log::kInfo) << "Saving " << m_files.size() << " kept finds of " << keptFolder << " into "
                                << m_outcome.target;
    queueFiles();
    return 0;
}

void KeptFindsSave::queueFiles()
{
    // The thread saves what is queued in batches; more are queued as files are reported.
    while (!m_stopped && m_next < m_files.size() && m_inFlight < SaveThread::kMaxJobsInFlight) {
        const std::string& name = m_files[m_next++];
        m_thread->addJob(m_keptFolder + "/" + name, m_outcome.target, name);
        ++m_inFlight;
    }
}

std::size_t KeptFindsSave::getSavedNow() const
{
    return m_thread ? std::max<std::size_t>(m_outcome.done, m_thread->getCompletedCount()) : m_outcome.done;
}

bool KeptFindsSave::isThreadRunning() const
{
    return m_thread && m_thread->isRunning();
}

std::unique_ptr<SaveThread> KeptFindsSave::takeThread()
{
    return std::move(m_thread);
}

void KeptFindsSave::setHeld(bool held)
{
    m_held = held;
    if (m_thread)
        m_thread->setHeld(held);
}

void KeptFindsSave::requestStop()
{
    if (!m_thread)
        return;
    m_stopped = true;
    // Jobs not started stay kept; the thread makes what it readied durable and ends.
    m_inFlight -= std::min(m_inFlight, m_thread->withdrawJobs().size());
    m_thread->stop();
}

bool KeptFindsSave::processEvents()
{
    if (!m_thread)
        return false;
    while (SaveThread::EventPtr event = m_thread->popEvent()) {
        if (event->kind == SaveThreadEvent::sekCompleted) {
            --m_inFlight;
            ++m_outcome.done;
            --m_outcome.left;
        } else if (event->kind == SaveThreadEvent::sekFailed) {
            --m_inFlight;
            const Utils::Result result = static_cast<const SaveThreadEventFileSaveFailed&>(*event).result;
            // A copy given up at a stop is no failure: the file stays kept, as those not started.
            if (result != Utils::resCancelled) {
                ++m_failed;
                m_outcome.error = errorOf(result);
                KV_LOG(kLogTag, Log::kWarning) << "Could not save " << event->source << " as " << event->destination
                                               << ": result " << static_cast<int>(result);
            }
            if (endsTheRun(result) && !m_stopped)
                requestStop();
        }
    }
    queueFiles();
    const bool done = m_inFlight == 0 && (m_stopped || m_next >= m_files.size());
    // After a stop the thread ends by itself; its last events are taken above.
    if (!done && !(m_stopped && !m_thread->isRunning()))
        return false;
    while (SaveThread::EventPtr event = m_thread->popEvent()) {
        if (event->kind == SaveThreadEvent::sekCompleted) {
            ++m_outcome.done;
            --m_outcome.left;
        }
    }
    end();
    return true;
}

void KeptFindsSave::end()
{
    m_thread.reset();
    m_inFlight = 0;
    // Every part of the run has taken its name or gone: its record goes with it.
    if (m_record)
        m_record->close();
    m_record.reset();
    m_folder.reset();
    if (m_outcome.done == 0 && !m_outcome.target.empty())
        ::rmdir(m_outcome.target.c_str());
    // The kept folder goes once nothing is kept in it (not the scratch folder, its runs' own).
    const bool scratch = KeptFindsFolder::saveFolderNameOf(Utils::getFileName(m_keptFolder)).empty();
    if (!scratch && KeptFindsFolder::filesIn(m_keptFolder).empty())
        ::rmdir(m_keptFolder.c_str());
    KV_LOG(kLogTag, Log::kInfo) << "Saved " << m_outcome.done << " kept finds of " << m_keptFolder << " into "
                                << m_outcome.target << "; " << m_outcome.left << " stay kept"
                                << (m_stopped ? " (stopped)" : "");
}

} // namespace KVApp
