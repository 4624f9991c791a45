#include "app/src/SaveThread.h"

#include "app/src/SaveThreadEvent.h"
#include "core/src/ErrorMap.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"
#include "core/src/TextUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/SaveThread";
// How long the destructor waits for an event at a time while the thread still runs.
constexpr std::uint32_t kDrainMilliseconds = 50;

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; the errno of a failed close, else 0.
    int reset()
    {
        int error = 0;
        if (m_fd >= 0 && ::close(m_fd) != 0)
            error = errno;
        m_fd = -1;
        return error;
    }

private:
    int m_fd;
};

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

class DescriptorOutStream : public Utils::SequentialOutStream {
public:
    DescriptorOutStream(int fd, const SaveThread::WriteFunction& write) : m_fd(fd), m_write(write) {}
    std::uint32_t write(const void* buffer, std::uint32_t count) override
    {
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
    int m_error = 0;
};

// Failures while writing: a full disk or quota is out of space wherever it happens; a file
// the destination's file system cannot hold (over 4 GiB onto FAT) fails that file alone.
Utils::Result mapWriteError(int error)
{
    switch (error) {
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

} // namespace

SaveThread::SaveThread(bool pretendErrors) : m_pretendErrors(pretendErrors) {}

SaveThread::~SaveThread()
{
    stop();
    // A push blocked on a full queue must get through for the thread to end.
    while (isRunning()) {
        auto [taken, event] = m_events.tryPop(kDrainMilliseconds);
        if (taken)
            delete event;
    }
    wait();
    while (EventPtr event = popEvent()) {
    }
}

void SaveThread::addJob(std::string source, std::string destination)
{
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        m_jobs.push_back(Job{std::move(source), std::move(destination)});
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

SaveThread::EventPtr SaveThread::popEvent()
{
    auto [taken, event] = m_events.tryPop(0);
    return EventPtr(taken ? event : nullptr);
}

SaveThread::EventPtr SaveThread::waitEvent(std::uint32_t milliseconds)
{
    auto [taken, event] = m_events.tryPop(milliseconds);
    return EventPtr(taken ? event : nullptr);
}

void SaveThread::pushEvent(SaveThreadEvent* event)
{
    m_events.push(event);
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
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_jobLock);
            m_jobAdded.wait(lock, [this] { return isStopRequested() || !m_jobs.empty(); });
            // Tested before each job: a job once started runs to its end.
            if (isStopRequested())
                return 0;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        saveFile(job);
    }
}

void SaveThread::saveFile(const Job& job)
{
    pushEvent(new SaveThreadEventFileSaveStarted(job.source, job.destination));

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

    std::string destination = job.destination;
    Utils::normalizePath(destination);
    const std::string name = Utils::getFileName(destination);
    std::string folderPath = Utils::getDirectory(destination);
    if (folderPath.empty() && !destination.empty() && destination[0] == '/')
        folderPath.assign(1, '/');

    Utils::Result result = Utils::resOK;
    if (!Utils::isValidFileName(name) || folderPath.empty()) {
        // The name must be one component inside the save folder.
        KV_LOG(kLogTag, Log::kError) << "Refused destination name " << destination;
        result = Utils::resInvalidParameter;
    } else {
        const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            const int error = errno;
            KV_LOG(kLogTag, Log::kError) << "Could not open the save folder " << folderPath << ": " << error;
            result = mapCreateError(error);
        } else {
            result = saveInto(folder.get(), job.source, name, faults);
        }
    }
    if (result == Utils::resOK)
        pushEvent(new SaveThreadEventFileSaveCompleted(job.source, job.destination));
    else
        pushEvent(new SaveThreadEventFileSaveFailed(job.source, job.destination, result));
}

Utils::Result SaveThread::saveInto(int folder, const std::string& source, const std::string& name,
                                   const Faults& faults)
{
    struct stat sourceInfo {};
    if (::stat(source.c_str(), &sourceInfo) != 0)
        return errno == ENOENT ? Utils::resNotFound : Utils::ErrorMap::mapOSError(errno);
    struct stat folderInfo {};
    // A faked job never moves, so that it leaves everything as a real failure would.
    if (!faults.any() && ::fstat(folder, &folderInfo) == 0 && folderInfo.st_dev == sourceInfo.st_dev) {
        const Utils::Result moved = moveFile(folder, source, name);
        if (moved != Utils::resNotSupported)
            return moved;
    }
    return copyFile(folder, source, name, faults);
}

Utils::Result SaveThread::moveFile(int folder, const std::string& source, const std::string& name)
{
    if (::renameat2(AT_FDCWD, source.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return Utils::resAlreadyExists;
        // EXDEV (a bind mount of the same file system), a file system without the flag, or
        // anything else: the copy decides and reports.
        return Utils::resNotSupported;
    }
    // Saved only once the moved file and the folder's entry are on disk.
    const Descriptor moved(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!moved.valid() || ::fsync(moved.get()) != 0 || ::fsync(folder) != 0) {
        const int error = errno;
        KV_LOG(kLogTag, Log::kError) << "Could not sync the moved file " << name << ": " << error;
        return mapWriteError(error);
    }
    return Utils::resOK;
}

Utils::Result SaveThread::copyFile(int folder, const std::string& source, const std::string& name,
                                   const Faults& faults)
{
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return errno == ENOENT ? Utils::resNotFound : Utils::ErrorMap::mapOSError(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    if (!S_ISREG(info.st_mode))
        return Utils::resInvalidParameter;
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);

    if (faults.access)
        return Utils::resAccessDenied;

    Descriptor out(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        const int error = errno;
        KV_LOG(kLogTag, Log::kError) << "Could not create file " << name << ": " << error;
        return mapCreateError(error);
    }

    // From here on a failure removes the partial file; the scratch file stays.
    const auto fail = [&](Utils::Result result) {
        out.reset();
        ::unlinkat(folder, name.c_str(), 0);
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
    DescriptorOutStream writer(out.get(), m_write);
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

    if (::fsync(out.get()) != 0)
        return fail(mapWriteError(errno));
    if (const int error = out.reset(); error != 0)
        return fail(mapWriteError(error));
    if (::fsync(folder) != 0)
        return fail(mapWriteError(errno));
    in.reset();
    if (::unlink(source.c_str()) != 0) {
        KV_LOG(kLogTag, Log::kWarning) << "Could not delete the scratch file " << source << ": " << errno;
    }
    return Utils::resOK;
}

} // namespace KVApp
