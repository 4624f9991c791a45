#include "app/src/Save/SaveThread.h"

#include "app/src/Save/SaveThreadEvent.h"
#include "core/src/ErrorMap.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
#include "core/src/PartFile.h"
#include "core/src/PathUtils.h"
#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"
#include "core/src/TextUtils.h"
#include "core/src/UniqueFd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/SaveThread";
// How long a push waits for room at a time before it looks whether the thread object is
// being destroyed.
constexpr std::uint32_t kPushPollMilliseconds = 100;

class DescriptorInStream : public Utils::SequentialInStream {
public:
    explicit DescriptorInStream(int fd) : m_fd(fd) {}
    bool hasMoreData() override { return !m_ended; }
    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t got = ::read(m_fd, static_cast<char*>(buffer) + done, count - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                m_error = got < 0 ? errno : 0;
                m_ended = true;
                break;
            }
            done += static_cast<std::uint32_t>(got);
        }
        return done;
    }
    std::uint32_t skip(std::uint32_t) override { return 0; }
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
    bool m_ended = false;
};

// Writes to a descriptor until the thread is asked to stop: from then on every write fails
// with ECANCELED, so that a long copy ends within one piece.
class DescriptorOutStream : public Utils::SequentialOutStream {
public:
    DescriptorOutStream(int fd, const SaveThread::WriteFunction& write, const Threads::Thread& thread)
        : m_fd(fd), m_write(write), m_thread(thread)
    {
    }
    std::uint32_t write(const void* buffer, std::uint32_t count) override
    {
        if (m_error == 0 && m_thread.isStopRequested())
            m_error = ECANCELED;
        std::uint32_t done = 0;
        while (done < count && m_error == 0) {
            const ssize_t put = m_write ? m_write(m_fd, static_cast<const char*>(buffer) + done, count - done)
                                        : ::write(m_fd, static_cast<const char*>(buffer) + done, count - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                m_error = put < 0 ? errno : ENOSPC;
            else
                done += static_cast<std::uint32_t>(put);
        }
        return done;
    }
    bool isWritable() override { return m_error == 0; }
    int error() const { return m_error; }

private:
    int m_fd;
    const SaveThread::WriteFunction& m_write;
    const Threads::Thread& m_thread;
    int m_error = 0;
};

// Failures while writing: a full disk or quota is out of space wherever it happens; a file
// the destination's file system cannot hold (over 4 GiB onto FAT) fails that file alone.
Utils::Result mapWriteError(int error)
{
    switch (error) {
    case ECANCELED:
        // Given up at a stop request.
        return Utils::resCancelled;
    case ENOSPC:
    case EDQUOT:
        return Utils::resOutOfSpace;
    case EFBIG:
        return Utils::resOutOfBounds;
    default:
        return Utils::ErrorMap::mapOSError(error);
    }
}

// Failures to make the destination: full, existing and too long names keep their meaning;
// everything else is a refused write, which the user may retry (into another folder).
Utils::Result mapCreateError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Utils::resOutOfSpace;
    case EEXIST:
        return Utils::resAlreadyExists;
    case ENAMETOOLONG:
        return Utils::resNameTooLong;
    default:
        return Utils::resAccessDenied;
    }
}

// Failures the consumer decides about before any file behind them starts: a full or
// refused destination (the user may try the same file again), and a save folder that is
// no longer where it was made (the run ends; nothing is written anywhere else).
bool asksUser(Utils::Result result)
{
    return result == Utils::resOutOfSpace || result == Utils::resAccessDenied ||
           result == Utils::resDirectoryNotFound;
}

// What a refused operation in the held folder means for the file.
Utils::Result mapFolderError(int error, Utils::Result (*other)(int))
{
    return error == Files::HeldFolder::kMovedAway ? Utils::resDirectoryNotFound : other(error);
}

} // namespace

// One job of a batch and how far it got.
struct SaveThread::Entry {
    enum class Way { none, move, copy };

    Job job;
    // The file's name in the save folder.
    std::string name;
    // none: failed before anything was readied; move: the scratch file takes the name;
    // copy: the part file takes it, and the scratch file goes once it is on disk.
    Way way = Way::none;
    // A copy's part file, locked until it has its name or is removed.
    Files::PartFile part;
    Utils::Result result = Utils::resOK;
    // The file's size, once readied.
    std::uint64_t size = 0;
    // Its bytes are on disk and that was reported (progress).
    bool written = false;
    bool named = false;

    bool readied() const { return way != Way::none && result == Utils::resOK; }
};

// The jobs saved together into one folder.
struct SaveThread::Batch {
    // The save folder, held for the thread's life from the first batch into it on (before
    // the entries, whose part files lie in it and go first).
    std::shared_ptr<const Files::HeldFolder> folder;
    std::vector<Entry> entries;
    // Entries from here on go back to the queue.
    std::size_t end = SIZE_MAX;
    // A failure that asks the user ended it: the thread holds.
    bool stopped = false;
    std::string folderPath;
    bool folderOpened = false;
    int folderError = 0;
    // The folder's file system, for telling a move from a copy.
    bool folderDeviceKnown = false;
    dev_t folderDevice = 0;
    std::chrono::steady_clock::time_point started;
    std::uint64_t copiedBytes = 0;
    // Part files readied and held locked, each by a descriptor.
    std::size_t heldParts = 0;
    bool movedAwayReported = false;

    std::size_t reported() const { return std::min(end, entries.size()); }
};

SaveThread::SaveThread(bool pretendErrors) : m_maxHeldParts(maxHeldParts()), m_pretendErrors(pretendErrors) {}

std::size_t SaveThread::maxHeldParts()
{
    // A quarter of the descriptors the process may open, for the copies of one batch, each
    // holding its part file's lock until named: the rest stays for everything else.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxBatchFiles;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kFirstBatchFiles, kMaxBatchFiles);
}

SaveThread::~SaveThread()
{
    // A push waiting for room in a full queue gives up, so that the thread can end.
    m_closing.store(true, std::memory_order_release);
    stop();
    wait();
    while (EventPtr event = popEvent()) {
    }
}

void SaveThread::addJob(std::string source, std::string folder, std::string name)
{
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        m_jobs.push_back(Job{std::move(source), std::move(folder), std::move(name)});
    }
    m_jobAdded.notify_one();
}

void SaveThread::stop()
{
    {
        // Under the lock, so that the thread between its test and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_jobLock);
        requestStop();
    }
    m_jobAdded.notify_all();
}

void SaveThread::setHeld(bool held)
{
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        m_held = held;
    }
    m_jobAdded.notify_all();
}

bool SaveThread::isHeld()
{
    std::lock_guard<std::mutex> lock(m_jobLock);
    return m_held;
}

std::vector<SaveThread::Job> SaveThread::withdrawJobs()
{
    std::lock_guard<std::mutex> lock(m_jobLock);
    std::vector<Job> jobs(std::make_move_iterator(m_jobs.begin()), std::make_move_iterator(m_jobs.end()));
    m_jobs.clear();
    return jobs;
}

SaveThread::EventPtr SaveThread::popEvent()
{
    auto [taken, event] = m_events.tryPop(0);
    if (taken)
        m_taken.fetch_add(1, std::memory_order_release);
    return EventPtr(taken ? event : nullptr);
}

SaveThread::EventPtr SaveThread::waitEvent(std::uint32_t milliseconds)
{
    auto [taken, event] = m_events.tryPop(milliseconds);
    if (taken)
        m_taken.fetch_add(1, std::memory_order_release);
    return EventPtr(taken ? event : nullptr);
}

void SaveThread::pushEvent(SaveThreadEvent* event)
{
    std::unique_ptr<SaveThreadEvent> owned(event);
    // Counted first, so that the count is never below the events the queue holds.
    m_pushed.fetch_add(1, std::memory_order_release);
    while (!m_closing.load(std::memory_order_acquire)) {
        if (m_events.tryPush(owned.get(), kPushPollMilliseconds)) {
            owned.release();
            return;
        }
    }
}

int SaveThread::sync(SyncStep step, int fd) const
{
    if (m_sync)
        return m_sync(step, fd);
    return step == SyncStep::fileSystem ? ::syncfs(fd) : ::fsync(fd);
}

SaveThread::Faults SaveThread::drawFaults(std::uint64_t random)
{
    Faults faults;
    switch (random % 100) {
    case 0:
        faults.outOfSpace = true;
        break;
    case 1:
        faults.access = true;
        break;
    case 2:
        faults.other = true;
        break;
    default:
        break;
    }
    return faults;
}

std::uint32_t SaveThread::run()
{
    while (!isStopRequested())
        runBatch();
    return 0;
}

bool SaveThread::takeJob(const Batch& batch, Job& job)
{
    std::unique_lock<std::mutex> lock(m_jobLock);
    const bool first = batch.entries.empty();
    if (first)
        m_jobAdded.wait(lock, [this] { return isStopRequested() || (!m_held && !m_jobs.empty()); });
    // Tested before each job: a job once started runs to its end, but for a copy, which a
    // stop request gives up (DescriptorOutStream).
    if (isStopRequested() || m_held || m_jobs.empty())
        return false;
    if (!first) {
        const auto spent = std::chrono::steady_clock::now() - batch.started;
        if (batch.entries.size() >= m_batchFiles || batch.copiedBytes >= kMaxBatchCopyBytes ||
            batch.heldParts >= m_maxHeldParts || spent >= std::chrono::milliseconds(kMaxBatchMilliseconds))
            return false;
        // One folder per batch: it is synced once for all of them.
        if (m_jobs.front().folder != batch.folderPath)
            return false;
    }
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return true;
}

void SaveThread::runBatch()
{
    Batch batch;
    Job job;
    while (takeJob(batch, job)) {
        if (batch.entries.empty()) {
            batch.folderPath = job.folder;
            batch.started = std::chrono::steady_clock::now();
        }
        Entry& entry = batch.entries.emplace_back();
        entry.job = std::move(job);
        prepare(batch, entry);
        if (m_holdOnQuestions && asksUser(entry.result)) {
            stopAfter(batch, batch.entries.size() - 1);
            break;
        }
    }
    if (batch.entries.empty())
        return;
    const auto committing = std::chrono::steady_clock::now();
    commit(batch);
    const bool slow =
        std::chrono::steady_clock::now() - committing >= std::chrono::milliseconds(kSlowCommitMilliseconds);
    m_batchFiles = slow ? kFirstBatchFiles : std::min(2 * m_batchFiles, kMaxBatchFiles);
    putBack(batch);
    report(batch);
    m_wake.call();
}

void SaveThread::prepare(Batch& batch, Entry& entry)
{
    if (m_jobStartHook)
        m_jobStartHook(entry.job.source);
    pushEvent(new SaveThreadEventFileSaveStarted(entry.job.source, entry.job.destination()));

    Faults faults;
    if (m_pretendErrors) {
        faults = drawFaults(m_random ? m_random() : Utils::random64());
        if (faults.outOfSpace) {
            KV_LOG(kLogTag, Log::kError) << "Faking out of space";
        } else if (faults.access) {
            KV_LOG(kLogTag, Log::kError) << "Faking access denied";
        } else if (faults.other) {
            KV_LOG(kLogTag, Log::kError) << "Faking other error";
        }
    }

    entry.name = entry.job.name;
    if (!Utils::isValidFileName(entry.name) || batch.folderPath.empty()) {
        // The name must be one component inside the save folder.
        KV_LOG(kLogTag, Log::kError) << "Refused destination name " << entry.job.destination();
        entry.result = Utils::resInvalidParameter;
        return;
    }
    if (!batch.folderOpened) {
        batch.folderOpened = true;
        batch.folder = folderFor(batch.folderPath, batch.folderError);
        struct stat folderInfo {};
        if (batch.folder && ::fstat(batch.folder->descriptor(), &folderInfo) == 0) {
            batch.folderDeviceKnown = true;
            batch.folderDevice = folderInfo.st_dev;
        }
    }
    if (!batch.folder) {
        KV_LOG(kLogTag, Log::kError) << "Could not open the save folder " << batch.folderPath << ": "
                                     << batch.folderError;
        entry.result = mapCreateError(batch.folderError);
        return;
    }
    if (!batch.folder->isStillAtPath()) {
        reportMovedAway(batch);
        entry.result = Utils::resDirectoryNotFound;
        return;
    }
    prepareFile(batch, entry, faults);
}

void SaveThread::holdFolder(std::shared_ptr<const Files::HeldFolder> folder)
{
    if (!folder || !folder->isOpen())
        return;
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_folders[folder->getPath()] = std::move(folder);
}

std::shared_ptr<const Files::HeldFolder> SaveThread::folderFor(const std::string& path, int& error)
{
    error = 0;
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        if (const auto held = m_folders.find(path); held != m_folders.end())
            return held->second;
    }
    // A folder nobody handed over is opened here, never through a link under its name, and
    // held from then on: a later batch finds it where it was or writes nothing.
    auto folder = std::make_shared<Files::HeldFolder>();
    if ((error = folder->open(path, false)) != 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_jobLock);
    return m_folders.emplace(path, std::move(folder)).first->second;
}

void SaveThread::reportMovedAway(Batch& batch)
{
    if (batch.movedAwayReported)
        return;
    batch.movedAwayReported = true;
    KV_LOG(kLogTag, Log::kError) << "The save folder " << batch.folderPath
                                 << " is no longer the folder the save made (moved or replaced); nothing more is "
                                    "saved into it";
}

void SaveThread::prepareFile(Batch& batch, Entry& entry, const Faults& faults)
{
    const std::string& source = entry.job.source;
    struct stat sourceInfo {};
    if (::stat(source.c_str(), &sourceInfo) != 0) {
        entry.result = errno == ENOENT ? Utils::resNotFound : Utils::ErrorMap::mapOSError(errno);
        return;
    }
    // A faked job never moves, so that it leaves everything as a real failure would.
    if (!faults.any() && S_ISREG(sourceInfo.st_mode) && batch.folderDeviceKnown &&
        batch.folderDevice == sourceInfo.st_dev) {
        // A name already taken fails before anything is readied; the rename checks again.
        if (batch.folder->hasName(entry.name)) {
            entry.result = Utils::resAlreadyExists;
            return;
        }
        // Its writeback started when the scan finished the file. It takes the mode of a
        // new file of the user now, so that the batch's sync makes that durable too.
        giveSavedMode(source, sourceInfo);
        entry.way = Entry::Way::move;
        entry.size = static_cast<std::uint64_t>(sourceInfo.st_size);
        return;
    }
    entry.result = copyToPart(*batch.folder, source, faults, entry.part, entry.size);
    if (entry.result == Utils::resDirectoryNotFound)
        reportMovedAway(batch);
    if (entry.result == Utils::resOK) {
        entry.way = Entry::Way::copy;
        batch.copiedBytes += entry.size;
        ++batch.heldParts;
    }
}

void SaveThread::giveSavedMode(const std::string& source, const struct stat& sourceInfo)
{
    // The scratch file was made private; the saved file is the user's like any new file.
    const Utils::UniqueFd file(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    const int error = !file.valid() || ::fstat(file.get(), &opened) != 0 ? errno
                      : opened.st_dev != sourceInfo.st_dev || opened.st_ino != sourceInfo.st_ino
                          ? ENOENT
                          : Utils::giveNewFileMode(file.get());
    if (error != 0)
        KV_LOG(kLogTag, Log::kWarning) << "Could not give " << source << " the mode of a new file: " << error;
}

Utils::Result SaveThread::copyToPart(const Files::HeldFolder& folder, const std::string& source, const Faults& faults,
                                     Files::PartFile& part, std::uint64_t& size)
{
    Utils::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return errno == ENOENT ? Utils::resNotFound : Utils::ErrorMap::mapOSError(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    if (!S_ISREG(info.st_mode))
        return Utils::resInvalidParameter;
    size = static_cast<std::uint64_t>(info.st_size);

    if (faults.access)
        return Utils::resAccessDenied;

    Utils::UniqueFd out = part.create(folder, static_cast<mode_t>(Utils::newFileMode()));
    if (!out.valid()) {
        const int error = errno;
        if (error == Files::HeldFolder::kMovedAway)
            return Utils::resDirectoryNotFound;
        KV_LOG(kLogTag, Log::kError) << "Could not create a part file in " << folder.getPath() << " for " << source
                                     << ": " << error;
        return mapCreateError(error);
    }

    // From here on a failure removes the part file; the scratch file stays.
    const auto fail = [&](Utils::Result result) {
        part.discard();
        out.close();
        return result;
    };

    if (faults.outOfSpace)
        return fail(Utils::resOutOfSpace);
    if (size > 0) {
        // Reserve the room first, so that a full disk shows before any byte is written.
        const int error = ::posix_fallocate(out.get(), 0, static_cast<off_t>(size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
            return fail(mapWriteError(error));
    }

    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    DescriptorInStream reader(in.get());
    DescriptorOutStream writer(out.get(), m_write, *this);
    std::uint64_t remaining = size;
    bool first = true;
    while (remaining > 0) {
        const std::uint64_t run = std::min(remaining, kCopyRun);
        const std::uint64_t copied = Utils::copyStream(writer, reader, run);
        if (faults.other && first)
            return fail(Utils::resNotImplemented);
        first = false;
        if (copied < run) {
            if (writer.error() != 0)
                return fail(mapWriteError(writer.error()));
            if (reader.error() != 0)
                return fail(Utils::ErrorMap::mapOSError(reader.error()));
            // The scratch file ended early: it is not what the scan left, keep it.
            return fail(Utils::resIncompleteIO);
        }
        remaining -= run;
    }
    Utils::startWriteback(out.get());
    // Whole: it takes the mode of a new file of the user (it was private while written),
    // before the batch's sync makes it durable.
    part.giveMode();
    if (const int error = out.close(); error != 0)
        return fail(mapWriteError(error));
    return Utils::resOK;
}

void SaveThread::commit(Batch& batch)
{
    std::size_t readied = 0;
    for (std::size_t i = 0; i < batch.reported(); ++i)
        readied += batch.entries[i].readied() ? 1 : 0;
    if (readied == 0)
        return;
    // The bytes of every readied file first: a few files each on their own; more at once,
    // and when the file system reports a failure (perhaps another program's), each file's
    // own sync tells which ones failed.
    if (readied <= kMaxFilesSyncedOneByOne) {
        syncEach(batch);
    } else if (sync(SyncStep::fileSystem, batch.folder->descriptor()) != 0) {
        KV_LOG(kLogTag, Log::kWarning) << "Could not sync the file system of " << batch.folderPath << ": " << errno
                                       << "; syncing file by file";
        syncEach(batch);
    } else {
        for (std::size_t i = 0; i < batch.reported(); ++i)
            if (batch.entries[i].readied())
                reportWritten(batch.entries[i]);
    }
    nameEach(batch);
    syncNames(batch);
    for (std::size_t i = 0; i < batch.reported(); ++i) {
        const Entry& entry = batch.entries[i];
        // The copy is on disk under its name: the scratch file may go.
        if (entry.named && entry.way == Entry::Way::copy && ::unlink(entry.job.source.c_str()) != 0) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not delete the scratch file " << entry.job.source << ": "
                                           << errno;
        }
    }
}

void SaveThread::syncEach(Batch& batch)
{
    for (std::size_t i = 0; i < batch.reported(); ++i) {
        Entry& entry = batch.entries[i];
        if (!entry.readied())
            continue;
        // A copy is synced through the descriptor that holds its part file's lock.
        const Utils::UniqueFd moved(
            entry.way == Entry::Way::move ? ::open(entry.job.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
        const int file = entry.way == Entry::Way::move ? moved.get() : entry.part.descriptor();
        if (file >= 0 && sync(SyncStep::file, file) == 0) {
            // Told at once: on a disk that syncs slowly the batch takes a while, and the
            // files are named only once all of them are written.
            reportWritten(entry);
            continue;
        }
        const int error = errno;
        KV_LOG(kLogTag, Log::kError) << "Could not sync " << entry.job.source << " for " << entry.name << ": "
                                     << error;
        entry.result = mapWriteError(error);
        entry.part.discard();
        if (m_holdOnQuestions && asksUser(entry.result)) {
            stopAfter(batch, i);
            return;
        }
    }
}

void SaveThread::nameEach(Batch& batch)
{
    const Files::HeldFolder& folder = *batch.folder;
    for (std::size_t i = 0; i < batch.reported(); ++i) {
        Entry& entry = batch.entries[i];
        if (!entry.readied())
            continue;
        if (entry.way == Entry::Way::move) {
            const int moved = folder.moveIn(entry.job.source, entry.name);
            if (moved == 0) {
                entry.named = true;
                continue;
            }
            if (moved == EEXIST) {
                entry.result = Utils::resAlreadyExists;
            } else if (moved == Files::HeldFolder::kMovedAway) {
                entry.result = Utils::resDirectoryNotFound;
                reportMovedAway(batch);
            } else {
                // EXDEV (a bind mount of the same file system), a file system without the
                // flag, or anything else: a copy of its own, synced on its own, decides.
                entry.result = copyToPart(folder, entry.job.source, Faults{}, entry.part, entry.size);
                if (entry.result == Utils::resOK) {
                    entry.way = Entry::Way::copy;
                    if (sync(SyncStep::file, entry.part.descriptor()) != 0) {
                        entry.result = mapWriteError(errno);
                        entry.part.discard();
                    } else {
                        reportWritten(entry);
                    }
                }
            }
        }
        if (entry.result == Utils::resOK) {
            if (const int error = entry.part.keep(entry.name); error != 0) {
                KV_LOG(kLogTag, Log::kError) << "Could not name the copy " << entry.name << ": " << error;
                entry.result = error == EEXIST ? Utils::resAlreadyExists : mapFolderError(error, mapCreateError);
                if (entry.result == Utils::resDirectoryNotFound)
                    reportMovedAway(batch);
            } else {
                entry.named = true;
            }
        }
        if (m_holdOnQuestions && asksUser(entry.result)) {
            stopAfter(batch, i);
            return;
        }
    }
}

void SaveThread::syncNames(Batch& batch)
{
    const Files::HeldFolder& folder = *batch.folder;
    bool any = false;
    for (std::size_t i = 0; i < batch.entries.size(); ++i)
        any = any || batch.entries[i].named;
    if (!any || sync(SyncStep::folder, folder.descriptor()) == 0)
        return;
    // Not known to be on disk: not saved. Each file goes back to where it was (a copy is
    // removed; its scratch file is still there) for another try.
    const int error = errno;
    KV_LOG(kLogTag, Log::kError) << "Could not sync the save folder " << batch.folderPath << ": " << error;
    std::size_t first = SIZE_MAX;
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        Entry& entry = batch.entries[i];
        if (!entry.named)
            continue;
        first = std::min(first, i);
        entry.named = false;
        entry.result = mapWriteError(error);
        if (entry.way == Entry::Way::copy) {
            ::unlinkat(folder.descriptor(), entry.name.c_str(), 0);
        } else if (const int moved = folder.moveOut(entry.name, entry.job.source); moved != 0) {
            KV_LOG(kLogTag, Log::kError) << "Could not move " << entry.name << " back to " << entry.job.source
                                         << ": " << moved;
        }
    }
    if (first != SIZE_MAX && m_holdOnQuestions && asksUser(mapWriteError(error)))
        stopAfter(batch, first);
}

void SaveThread::stopAfter(Batch& batch, std::size_t index)
{
    batch.end = std::min(batch.end, index + 1);
    batch.stopped = true;
}

void SaveThread::putBack(Batch& batch)
{
    if (!batch.stopped)
        return;
    std::vector<Job> jobs;
    for (std::size_t i = batch.reported(); i < batch.entries.size(); ++i) {
        Entry& entry = batch.entries[i];
        entry.part.discard();
        jobs.push_back(std::move(entry.job));
    }
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_jobs.insert(m_jobs.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    // Before the failure is reported: nothing behind it starts until the consumer says.
    m_held = true;
}

void SaveThread::reportWritten(Entry& entry)
{
    // Once per file, though a move that had to become a copy is synced twice.
    if (entry.written)
        return;
    entry.written = true;
    pushEvent(new SaveThreadEventFileSaveProgress(entry.job.source, entry.job.destination(), entry.size));
}

void SaveThread::report(const Batch& batch)
{
    for (std::size_t i = 0; i < batch.reported(); ++i) {
        const Entry& entry = batch.entries[i];
        if (entry.result == Utils::resOK) {
            m_completed.fetch_add(1, std::memory_order_release);
            pushEvent(new SaveThreadEventFileSaveCompleted(entry.job.source, entry.job.destination()));
        }
        else
            pushEvent(new SaveThreadEventFileSaveFailed(entry.job.source, entry.job.destination(), entry.result));
    }
}

} // namespace KVApp
