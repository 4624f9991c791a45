#include "scratch/src/ScratchFileSource.h"

#include "core/src/ErrorMap.h"
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/ScopedLock.h"
#include "core/src/TextUtils.h"
#include "core/src/Time.h"
#include "core/src/UniqueFd.h"
#include "scratch/src/FindName.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchCleanUp.h"
#include "scratch/src/ScratchFileRules.h"
#include "scratch/src/ScratchFolderLock.h"
#include "scratch/src/WorkDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/ScratchFileSource";

// Whether the two open files hold the same size bytes.
bool sameBytes(int first, int second, std::uint64_t size)
{
    std::vector<char> a(1 << 16), b(1 << 16);
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(a.size(), size - offset));
        const ssize_t gotA = ::pread(first, a.data(), want, static_cast<off_t>(offset));
        const ssize_t gotB = ::pread(second, b.data(), want, static_cast<off_t>(offset));
        if (gotA <= 0 || gotA != gotB || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(gotA)) != 0)
            return false;
        offset += static_cast<std::uint64_t>(gotA);
    }
    return true;
}

// A regular file (not a link) of the folder, open for reading, with its size.
Utils::UniqueFd openRegular(int folder, const std::string& name, std::uint64_t& size)
{
    Utils::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Utils::UniqueFd();
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

// Whether the find its run named was saved: a file of its name in one of the run's save
// folders below saveDirectory ("<start> ", numbered on while taken) holds the scratch file's
// very bytes. The name comes from a record on disk: one that is not a plain file name is
// never looked up.
bool wasSaved(const std::string& saveDirectory, Utils::Time runStart, int scratchFolder,
              const FindRecord::Find& find)
{
    constexpr int kMaximumFolders = 1000;
    const std::string& name = find.name;
    if (saveDirectory.empty() || !find.named || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    std::uint64_t size = 0;
    const Utils::UniqueFd scratch = openRegular(scratchFolder, find.scratchName, size);
    if (!scratch.valid())
        return false;
    const Utils::UniqueFd directory(::open(saveDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return false;
    const Utils::BrokenDownTime start = Utils::toLocalBrokenDownTime(runStart);
    for (int number = 1; number <= kMaximumFolders; ++number) {
        const Utils::UniqueFd folder(::openat(directory.get(), SaveFolderName::make(start, number).c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            return false;
        std::uint64_t savedSize = 0;
        const Utils::UniqueFd saved = openRegular(folder.get(), name, savedSize);
        if (saved.valid() && savedSize == size && sameBytes(scratch.get(), saved.get(), size))
            return true;
    }
    return false;
}

// The errno of a line the record could not reserve, as a refusal for the record: a disk
// with no room for it is a full scratch disk, told as such.
int refusalOfRecord(int error)
{
    return error == ENOSPC || error == EDQUOT ? 0 : error;
}

} // namespace

void ScratchFileSource::letGo(std::unique_ptr<Files::File> file, int /*error*/)
{
    if (!file)
        return;
    if (file->isOpen())
        file->close();
    file->deleteFile();
}

WorkDirectoriesScratchSource::WorkDirectoriesScratchSource(WorkDirectories& directories) : m_directories(directories) {}

WorkDirectoriesScratchSource::~WorkDirectoriesScratchSource() = default;

std::unique_ptr<Files::File> WorkDirectoriesScratchSource::createScratchFile(std::uint64_t size, Utils::Result& result)
{
    std::unique_ptr<Files::File> file;
    m_recordRefusal.store(0);
    {
        Threads::ScopedLock lock(m_directories.lock);
        file = m_directories.createScratchFile(size, result);
        std::lock_guard<std::mutex> guard(m_refusalLock);
        m_refusal = m_directories.getRefusal();
    }
    if (!file)
        return nullptr;
    const std::string folder = Utils::getDirectory(file->getPathUtf8());
    FolderScratchSource* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        std::unique_ptr<FolderScratchSource>& made = m_sources[folder];
        if (!made)
            made = std::make_unique<FolderScratchSource>(folder);
        source = made.get();
    }
    if (const int error = source->adopt(*file, size); error != 0) {
        m_recordRefusal.store(source->getRecordRefusal());
        {
            // The folder took the file, and its record refused it.
            ScratchRefusal::Tried tried;
            tried.folder = folder;
            tried.error = error;
            tried.neededBytes = size;
            std::lock_guard<std::mutex> guard(m_refusalLock);
            m_refusal.tried = {tried};
        }
        file->close();
        file->deleteFile();
        result = error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied;
        return nullptr;
    }
    return file;
}

FolderScratchSource* WorkDirectoriesScratchSource::sourceOf(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_sourcesLock);
    const auto found = m_sources.find(Utils::getDirectory(path));
    return found == m_sources.end() ? nullptr : found->second.get();
}

int WorkDirectoriesScratchSource::findBegun(const Files::File& file, const FindRecord::Find& find)
{
    FolderScratchSource* source = sourceOf(file.getPathUtf8());
    return source ? source->findBegun(file, find) : 0;
}

void WorkDirectoriesScratchSource::findWhole(const Files::File& file, const FindRecord::Find& find)
{
    if (FolderScratchSource* source = sourceOf(file.getPathUtf8()))
        source->findWhole(file, find);
}

void WorkDirectoriesScratchSource::findNamed(const std::string& path, const std::string& name)
{
    if (FolderScratchSource* source = sourceOf(path))
        source->findNamed(path, name);
}

void WorkDirectoriesScratchSource::letGo(std::unique_ptr<Files::File> file, int error)
{
    FolderScratchSource* source = file ? sourceOf(file->getPathUtf8()) : nullptr;
    if (source)
        source->letGo(std::move(file), error);
    else
        ScratchFileSource::letGo(std::move(file), error);
}

ScratchFileSource::RecordFailures WorkDirectoriesScratchSource::getRecordFailures() const
{
    RecordFailures failures;
    std::lock_guard<std::mutex> guard(m_sourcesLock);
    for (const auto& [folder, source] : m_sources) {
        failures.count += source->getRecordFailureCount();
        if (const int error = source->getRecordError(); error != 0) {
            failures.error = error;
            failures.folder = folder;
        }
    }
    return failures;
}

void WorkDirectoriesScratchSource::retryRecords()
{
    std::lock_guard<std::mutex> guard(m_sourcesLock);
    for (const auto& [folder, source] : m_sources)
        source->retryRecords();
}

ScratchRefusal WorkDirectoriesScratchSource::getScratchRefusal() const
{
    std::lock_guard<std::mutex> guard(m_refusalLock);
    return m_refusal;
}

void WorkDirectoriesScratchSource::syncRecords()
{
    std::lock_guard<std::mutex> guard(m_sourcesLock);
    for (const auto& [folder, source] : m_sources)
        source->syncRecords();
}

FolderScratchSource::FolderScratchSource(std::string folder)
    : m_folder(std::move(folder)), m_started(Utils::getTimeMicroseconds())
{
}

FolderScratchSource::~FolderScratchSource() = default;

bool FolderScratchSource::holdAndClean(const StopRequest& stop)
{
    m_cleanUpCut = false;
    m_refusal.clear();
    m_keptFinds.clear();
    m_keptFolders.clear();
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_lock.reset();
    m_record = FindRecord();
    // A folder that cannot be made or opened holds no leftovers; the first scratch file
    // the scan asks for says why it cannot be used.
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return true;
    m_lock = std::make_unique<ScratchFolderLock>();
    if (!m_lock->holdShared(m_folder)) {
        if (m_lock->getRefusal() == ScratchFolderLock::Refusal::cannotOpen) {
            m_lock.reset();
            return true;
        }
        return refuseLock();
    }
    // Others use the folder (they hold it too): their files are live.
    if (!m_lock->tryHoldAlone())
        return m_lock->shareAgain() || refuseLock();
    const Utils::UniqueFd folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.valid() && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && m_lock->holds(m_folder))
        m_cleanUpCut = !cleanFolder(folder.get(), stop);
    // Back to sharing the folder for this run's own files.
    return m_lock->shareAgain() || refuseLock();
}

bool FolderScratchSource::cleanFolder(int folder, const StopRequest& stop)
{
    const auto stopped = [&stop] { return stop && stop(); };
    // Listed once, each record read once: the clean-up costs what the folder's files cost,
    // however long the records. Until every record is read nothing is decided.
    const FindRecord::Listing listing = FindRecord::list(folder, stop);
    if (!listing.complete)
        return false;
    const FindRecord::Reading reading = FindRecord::read(folder, listing, stop);
    if (!reading.complete)
        return false;
    std::set<std::string, std::less<>> names = listing.scratchNames;
    // What a stopped run found whole is kept for the user, as that run would have kept it,
    // in a folder beside this one named for that run's save folder, under the names that run
    // gave (the records of one run, by its start, share its folder and its names).
    std::map<Utils::Time, std::unique_ptr<UnsavedFileKeeper>> keepers;
    std::map<Utils::Time, std::uint32_t> unnamed;
    std::map<Utils::Time, std::set<std::string>> taken = reading.namesGiven;
    bool cut = false;
    // Those named by their run first: a name counted for a find its run did not name steps
    // over every one of them.
    std::vector<const FindRecord::Vouched*> order;
    for (const FindRecord::Vouched& vouched : reading.vouched)
        if (vouched.find.named)
            order.push_back(&vouched);
    for (const FindRecord::Vouched& vouched : reading.vouched)
        if (!vouched.find.named)
            order.push_back(&vouched);
    for (const FindRecord::Vouched* vouched : order) {
        // Stopped: the finds not kept yet stay, vouched for by their records, which stay.
        if (stopped()) {
            cut = true;
            break;
        }
        if (names.erase(vouched->find.scratchName) == 0)
            continue;
        // Saved before the stop: its bytes are in the save folder under its name.
        if (wasSaved(m_saveDirectory, vouched->runStart, folder, vouched->find)) {
            if (::unlinkat(folder, vouched->find.scratchName.c_str(), 0) == 0)
                KV_LOG(kLogTag, Log::kInfo) << "Removed " << m_folder << "/" << vouched->find.scratchName
                                            << ", saved as " << vouched->find.name << " before its run was stopped";
            continue;
        }
        std::unique_ptr<UnsavedFileKeeper>& keeper = keepers[vouched->runStart];
        if (!keeper)
            keeper = std::make_unique<UnsavedFileKeeper>(
                SaveFolderName::make(Utils::toLocalBrokenDownTime(vouched->runStart), 1), folder, m_folder);
        const std::string name =
            FindName::ofRecorded(vouched->find, unnamed[vouched->runStart], taken[vouched->runStart]);
        const UnsavedFileKeeper::Kept kept = keeper->keep(vouched->find.scratchName, name);
        KV_LOG(kLogTag, Log::kInfo) << "Kept " << m_folder << "/" << vouched->find.scratchName
                                    << ", found whole by a run that was stopped, as " << kept.path;
        m_keptFinds.push_back({name, kept});
    }
    for (auto& [run, keeper] : keepers)
        for (std::string& kept : keeper->finish())
            m_keptFolders.push_back(KeptFolder{std::move(kept), 0, false});
    // Counted once, here, for every driver that tells them.
    KeptFolder stayed{m_folder, 0, true};
    for (const KeptFind& found : m_keptFinds) {
        if (!found.kept.moved) {
            ++stayed.count;
            continue;
        }
        const std::string where = Utils::getDirectory(found.kept.path);
        for (KeptFolder& kept : m_keptFolders)
            kept.count += kept.path == where ? 1 : 0;
    }
    if (stayed.count > 0)
        m_keptFolders.push_back(std::move(stayed));
    if (cut)
        return false;
    // The vouched finds that were not kept among them are no leftovers. A record stays
    // while a file it names is still there (one that could not be kept), so that the next
    // clean-up keeps it too; one no file answers to goes.
    const auto removed = [this](const std::string& name) {
        KV_LOG(kLogTag, Log::kInfo) << "Removed " << m_folder << "/" << name << ", left by a run that was stopped";
    };
    return ScratchCleanUp::removeLeftovers(folder, std::vector<std::string>(names.begin(), names.end()), reading, true,
                                           {}, removed, stop);
}

bool FolderScratchSource::refuseLock()
{
    m_refusal = m_lock->describeRefusal();
    m_lock.reset();
    return false;
}

int FolderScratchSource::holdFolder()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    if (m_lock && m_lock->holds(m_folder))
        return 0;
    auto lock = std::make_unique<ScratchFolderLock>();
    if (!lock->holdShared(m_folder))
        return lock->getRefusal() == ScratchFolderLock::Refusal::cannotOpen ? lock->getError()
               : lock->getRefusal() == ScratchFolderLock::Refusal::busy     ? EWOULDBLOCK
                                                                            : EACCES;
    // Removed again before it was locked: not the folder at the path.
    if (!lock->holds(m_folder))
        return ENOENT;
    // The folder held so far was moved away (or removed when empty): held still, as its
    // files are this run's, wherever it is now.
    if (m_lock)
        m_earlier.push_back(Held{std::move(m_lock), std::move(m_record)});
    m_lock = std::move(lock);
    m_record = FindRecord();
    return 0;
}

int FolderScratchSource::expectFind()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    if (!m_lock || m_lock->descriptor() < 0)
        return 0;
    int error = m_record.isOpen() ? 0 : m_record.create(m_lock->descriptor(), m_started);
    if (error == 0)
        error = m_record.expectFind();
    // Without room for its line, a find gets no scratch file: its bytes could not be
    // recorded, and a run killed later would leave them to be taken for a leftover.
    if (error != 0 && error != ENOSPC && error != EDQUOT) {
        KV_LOG(kLogTag, Log::kError) << "Could not reserve a line in the record of " << m_folder << ": "
                                     << std::strerror(error);
        m_recordError.store(error);
        ++m_recordFailures;
    }
    return error;
}

void FolderScratchSource::recordFailed(const std::string& path, const char* what, int error, bool findLetGo)
{
    KV_LOG(kLogTag, Log::kError) << "Could not record " << path << " as " << what << ": " << std::strerror(error)
                                 << "; no more scratch files are made";
    m_recordError.store(error);
    if (findLetGo)
        ++m_recordFailures;
    m_recordRefusal.store(error);
}

void FolderScratchSource::forgetExpectedFind()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_record.forgetExpectedFind();
}

namespace {

constexpr unsigned kIdentityMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;

} // namespace

FolderScratchSource::Look FolderScratchSource::lookOf(const struct statx& info)
{
    Look look;
    look.regular = S_ISREG(info.stx_mode);
    look.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    look.inode = info.stx_ino;
    look.size = info.stx_size;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        look.birth = Look::Birth::known;
        look.bornSeconds = info.stx_btime.tv_sec;
        look.bornNanoseconds = info.stx_btime.tv_nsec;
    } else {
        look.birth = Look::Birth::noneKept;
    }
    return look;
}

FolderScratchSource::Look FolderScratchSource::lookOf(const struct stat& info)
{
    Look look;
    look.regular = S_ISREG(info.st_mode);
    look.device = info.st_dev;
    look.inode = info.st_ino;
    look.size = static_cast<std::uint64_t>(info.st_size);
    look.birth = Look::Birth::unknown;
    return look;
}

bool FolderScratchSource::lookAt(int folder, const std::string& name, Look& look)
{
    const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    struct statx info {};
    if (::statx(folder, name.c_str(), flags, kIdentityMask, &info) == 0) {
        look = lookOf(info);
        return true;
    }
    struct stat fallback {};
    if (::fstatat(folder, name.c_str(), &fallback, flags) != 0)
        return false;
    look = lookOf(fallback);
    return true;
}

bool FolderScratchSource::Made::is(const Look& other) const
{
    if (!look.regular || !other.regular || other.device != look.device || other.inode != look.inode)
        return false;
    switch (look.birth) {
    case Look::Birth::known:
        return other.birth == Look::Birth::known && other.bornSeconds == look.bornSeconds &&
               other.bornNanoseconds == look.bornNanoseconds;
    case Look::Birth::noneKept:
        return true;
    case Look::Birth::unknown:
        break;
    }
    // Made without its birth time: proven only where the file system is seen to keep none.
    return other.birth == Look::Birth::noneKept;
}

FindRecord* FolderScratchSource::recordOf(const ScratchFolderLock* lock)
{
    if (lock && lock == m_lock.get())
        return &m_record;
    for (Held& held : m_earlier)
        if (held.lock.get() == lock)
            return &held.record;
    return nullptr;
}

std::vector<const ScratchFolderLock*> FolderScratchSource::heldLocks() const
{
    std::vector<const ScratchFolderLock*> locks = {m_lock.get()};
    for (const Held& held : m_earlier)
        locks.push_back(held.lock.get());
    return locks;
}

int FolderScratchSource::findBegun(const Files::File& file, const FindRecord::Find& find)
{
    FindRecord::Find begun = find;
    begun.scratchName = Utils::getFileName(file.getPathUtf8());
    begun.begun = true;
    std::lock_guard<std::mutex> guard(m_heldLock);
    const auto made = m_made.find(begun.scratchName);
    if (made == m_made.end())
        return 0;
    // In the record of the folder it was made in, of the size it was made with: no look at
    // the file is needed for this line.
    const ScratchFolderLock* lock = made->second.lock;
    FindRecord* record = lock && lock->descriptor() >= 0 ? recordOf(lock) : nullptr;
    begun.size = made->second.look.size;
    int error = !record ? EBADF : record->isOpen() ? 0 : record->create(lock->descriptor(), m_started);
    if (error == 0)
        error = record->addSeen(begun);
    if (error != 0)
        recordFailed(file.getPathUtf8(), "begun", error, true);
    return error;
}

void FolderScratchSource::findWhole(const Files::File& file, const FindRecord::Find& find)
{
    FindRecord::Find named = find;
    named.scratchName = Utils::getFileName(file.getPathUtf8());
    std::lock_guard<std::mutex> guard(m_heldLock);
    const auto made = m_made.find(named.scratchName);
    if (made == m_made.end()) {
        KV_LOG(kLogTag, Log::kWarning) << "Not recorded as found whole: " << file.getPathUtf8()
                                       << " is no scratch file this run made";
        return;
    }
    const Made origin = made->second;
    m_made.erase(made);
    // In the folder it was made in, wherever that is now; looked at once, which also gives
    // its size. Elsewhere only when it is not there (a folder made anew at the path).
    std::vector<const ScratchFolderLock*> locks = heldLocks();
    std::stable_partition(locks.begin(), locks.end(),
                          [&origin](const ScratchFolderLock* lock) { return lock == origin.lock; });
    bool proven = false;
    int error = 0;
    for (const ScratchFolderLock* lock : locks) {
        Look look;
        if (!lock || lock->descriptor() < 0 || !lookAt(lock->descriptor(), named.scratchName, look) || !origin.is(look))
            continue;
        proven = true;
        FindRecord* record = recordOf(lock);
        // A find its verdict cuts is recorded at its new length before its file is cut.
        named.size = find.size != 0 && find.size < look.size ? find.size : look.size;
        error = record->isOpen() ? 0 : record->create(lock->descriptor(), m_started);
        if (error == 0)
            error = record->addSeen(named);
        break;
    }
    // Not lost for that: this run keeps it at its end; only a kill would leave it to the
    // next clean-up, which keeps it in doubt by its line as begun.
    if (!proven)
        KV_LOG(kLogTag, Log::kWarning) << "Not recorded as found whole: nothing proves " << file.getPathUtf8()
                                       << " the file this run made";
    else if (error != 0)
        recordFailed(file.getPathUtf8(), "found whole", error, false);
}

void FolderScratchSource::findNamed(const std::string& path, const std::string& name)
{
    const std::string scratchName = Utils::getFileName(path);
    if (Utils::getDirectory(path) != m_folder || !ScratchFileRules::isScratchFileName(scratchName))
        return;
    std::lock_guard<std::mutex> guard(m_heldLock);
    // In the record of the held folder the file is in now.
    for (const ScratchFolderLock* lock : heldLocks()) {
        struct stat info {};
        if (!lock || lock->descriptor() < 0 ||
            ::fstatat(lock->descriptor(), scratchName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        FindRecord* record = recordOf(lock);
        int error = !record ? EBADF : record->isOpen() ? 0 : record->create(lock->descriptor(), m_started);
        if (error == 0)
            error = record->addName(scratchName, name);
        if (error != 0)
            KV_LOG(kLogTag, Log::kWarning) << "Could not record the name " << name << " of " << path << ": "
                                           << std::strerror(error);
        return;
    }
}

void FolderScratchSource::letGo(std::unique_ptr<Files::File> file, int error)
{
    if (!file)
        return;
    if (file->isOpen())
        file->close();
    const std::string name = Utils::getFileName(file->getPathUtf8());
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_record.forgetExpectedFind();
    const auto made = m_made.find(name);
    // Whole already (recorded: promised to the next run should this one be killed), or no
    // file of this run's: it stays.
    if (made == m_made.end())
        return;
    const Made origin = made->second;
    m_made.erase(made);
    bool removed = false;
    for (const ScratchFolderLock* lock : heldLocks()) {
        Look look;
        if (!lock || lock->descriptor() < 0 || !lookAt(lock->descriptor(), name, look) || !origin.is(look))
            continue;
        removed = ::unlinkat(lock->descriptor(), name.c_str(), 0) == 0;
        break;
    }
    if (!removed)
        KV_LOG(kLogTag, Log::kWarning)
            << "Left " << file->getPathUtf8()
            << ": its find was let go, but nothing proves the file there the one this run made";
    if (error != 0) {
        ++m_unwritten.finds;
        m_unwritten.removed += removed ? 1 : 0;
        m_unwritten.error = error;
    }
}

FolderScratchSource::Unwritten FolderScratchSource::getUnwritten() const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return m_unwritten;
}

bool FolderScratchSource::wasMovedAway() const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return !m_earlier.empty() || (m_lock && !m_lock->holds(m_folder));
}

void FolderScratchSource::syncRecords()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_record.sync();
    for (Held& held : m_earlier)
        held.record.sync();
}

int FolderScratchSource::heldFolderOf(const std::string& scratchName) const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    for (const ScratchFolderLock* lock : heldLocks()) {
        struct stat info {};
        if (lock && lock->descriptor() >= 0 &&
            ::fstatat(lock->descriptor(), scratchName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            return lock->descriptor();
    }
    return -1;
}

void FolderScratchSource::keepUnsaved(const std::string& saveFolder, const std::vector<Unsaved>& finds,
                                      const KeptTold& told)
{
    std::map<int, std::unique_ptr<UnsavedFileKeeper>> keepers;
    for (std::size_t i = 0; i < finds.size(); ++i) {
        const Unsaved& find = finds[i];
        const std::string scratchName = Utils::getFileName(find.madePath);
        const int folder = Utils::getDirectory(find.madePath) != m_folder ? -1 : heldFolderOf(scratchName);
        if (folder < 0)
            continue;
        if (find.saved) {
            ::unlinkat(folder, scratchName.c_str(), 0);
            continue;
        }
        std::unique_ptr<UnsavedFileKeeper>& keeper = keepers[folder];
        if (!keeper)
            keeper = std::make_unique<UnsavedFileKeeper>(saveFolder, folder, m_folder);
        told(i, keeper->keep(scratchName, find.name));
    }
    for (const auto& [folder, keeper] : keepers)
        keeper->finish();
}

bool FolderScratchSource::removeFolderIfUnused()
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_record.removeIfSpent();
    for (Held& held : m_earlier)
        held.record.removeIfSpent();
    if (!m_lock || !m_lock->holds(m_folder) || !m_lock->tryHoldAlone())
        return false;
    const bool removed = ::rmdir(m_folder.c_str()) == 0;
    m_lock->release();
    return removed;
}

void FolderScratchSource::remember(const Files::File& file, std::uint64_t size)
{
    // The file itself, so that only it is ever removed as never whole, and its find
    // recorded where it was made. One that cannot be looked at is used all the same: only
    // its removal and its line as found whole need it proven, and it gets neither.
    std::lock_guard<std::mutex> guard(m_heldLock);
    Made made{m_lock.get(), Look{}};
    if (!lookAt(file.getDescriptor(), std::string(), made.look))
        KV_LOG(kLogTag, Log::kWarning) << "Could not look at " << file.getPathUtf8() << ": " << std::strerror(errno)
                                       << "; nothing will prove it this run's";
    made.look.size = size;
    m_made[Utils::getFileName(file.getPathUtf8())] = made;
}

int FolderScratchSource::adopt(const Files::File& file, std::uint64_t size)
{
    m_refusedForRecord.store(0);
    if (const int error = holdFolder(); error != 0) {
        m_lastError.store(error);
        return error;
    }
    if (const int error = m_recordRefusal.exchange(0); error != 0) {
        m_lastError.store(error);
        m_refusedForRecord.store(error);
        return error;
    }
    if (const int error = expectFind(); error != 0) {
        m_lastError.store(error);
        m_refusedForRecord.store(refusalOfRecord(error));
        return error;
    }
    remember(file, size);
    return 0;
}

std::unique_ptr<Files::File> FolderScratchSource::refuse(int error, Utils::Result code, Utils::Result& result)
{
    m_lastError.store(error);
    m_refusedForRecord.store(0);
    result = code;
    return nullptr;
}

std::unique_ptr<Files::File> FolderScratchSource::createScratchFile(std::uint64_t size, Utils::Result& result)
{
    struct stat info {};
    if (::lstat(m_folder.c_str(), &info) != 0 && errno == ENOENT && ::mkdir(m_folder.c_str(), 0700) != 0)
        return refuse(errno, errno == ENOSPC || errno == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                      result);
    if (::lstat(m_folder.c_str(), &info) != 0)
        return refuse(errno, Utils::resAccessDenied, result);
    if (!S_ISDIR(info.st_mode))
        return refuse(ENOTDIR, Utils::resAccessDenied, result);
    // A folder of another user's, or one others may write into, is not used: they could
    // read or replace the files.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(EACCES, Utils::resAccessDenied, result);
    // The folder's lock is what shows other runs that the files in it are live.
    if (const int error = holdFolder(); error != 0)
        return refuse(error, Utils::resAccessDenied, result);
    // A line of the records could not be written: the scan ends, or waits, for it as for
    // a full or refused scratch disk. Asked again (the user made room, or resumed), the
    // record is tried anew.
    if (const int error = m_recordRefusal.exchange(0); error != 0) {
        refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied, result);
        m_refusedForRecord.store(error);
        return nullptr;
    }
    // Room for the find's line in the record before room for its bytes: a disk that the
    // finds fill up still takes the line of each, so that a run killed then leaves every
    // find it wrote whole to the next run.
    if (const int error = expectFind(); error != 0) {
        refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied, result);
        m_refusedForRecord.store(refusalOfRecord(error));
        return nullptr;
    }
    constexpr int kMaximumNameDraws = 16;
    for (int draw = 0; draw < kMaximumNameDraws; ++draw) {
        char name[24];
        std::snprintf(name, sizeof name, "KV%016llX", static_cast<unsigned long long>(Utils::random64()));
        auto file = std::make_unique<Files::File>(m_folder + "/" + name);
        if (!file->createNew()) {
            const int error = file->getLastError();
            if (error == EEXIST)
                continue;
            forgetExpectedFind();
            return refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                          result);
        }
        if (!file->allocate(size)) {
            const int error = file->getLastError();
            file->close();
            file->deleteFile();
            forgetExpectedFind();
            return refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                          result);
        }
        file->seek(0, Utils::RandomAccessStream::seekEnd);
        remember(*file, size);
        m_refusedForRecord.store(0);
        result = Utils::resOK;
        return file;
    }
    forgetExpectedFind();
    return refuse(EEXIST, Utils::resAccessDenied, result);
}

} // namespace KVApp
