#include "scratch/src/WorkDirectories.h"

#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/VolumePath.h"
#include "core/src/XdgFolder.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/ScratchCleanUp.h"
#include "scratch/src/ScratchFileRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr const char* kLogTag = "src/WorkDirectories";
constexpr const char* kScratchFolderName = ".kvc.scratch";
// A fresh random name is taken when one is in use; with 64 random bits a second clash
// in a row means something else is wrong.
constexpr int kMaximumNameDraws = 16;

std::vector<std::string> splitAll(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(separator, begin);
        pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return pieces;
        begin = end + 1;
    }
}

// One trailing "/" removed, except from "/" itself.
std::string withoutTrailingSeparator(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Decimal, "0x" hexadecimal or leading-zero octal, with an optional sign, the whole field;
// an empty field reads 0.
bool parseCInteger(const std::string& field, int& value)
{
    if (field.empty()) {
        value = 0;
        return true;
    }
    if (field.front() == ' ' || field.front() == '\t')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(field.c_str(), &end, 0);
    if (errno != 0 || end != field.c_str() + field.size() || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// "|" and ";" separate the fields and entries of the setting text.
bool fitsSettingText(const std::string& text)
{
    return text.find_first_of("|;") == std::string::npos;
}

// Every missing folder along the path, each made private to the user; the errno of the
// folder that could not be made, else 0.
int makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

// A volume without room for one more folder or file: the user is told it is full, not
// that it cannot be written.
bool isFullError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

WorkDirectories::WorkDirectories() = default;
WorkDirectories::~WorkDirectories() = default;

void WorkDirectories::setVolumes(std::vector<WorkVolume> volumes)
{
    m_volumes = std::move(volumes);
}

std::string WorkDirectories::getTempFolder() const
{
    const std::string cache = Utils::getXdgFolder(Utils::EXdgFolder::cache);
    if (cache.empty())
        return {};
    std::string folder = cache + "/kelvane";
    Utils::normalizePath(folder);
    return withoutTrailingSeparator(folder);
}

std::string WorkDirectories::getVolumeRoot(const std::string& path) const
{
    std::string root = Utils::getVolumePath(path);
    Utils::normalizePath(root);
    return withoutTrailingSeparator(root);
}

std::string WorkDirectories::scratchFolderOf(const std::string& folder)
{
    std::string path = folder + "/" + kScratchFolderName;
    Utils::normalizePath(path);
    return path;
}

void WorkDirectories::refresh()
{
    rebuildEntries();
    configure(std::string());
}

void WorkDirectories::rebuildEntries()
{
    m_entries.clear();
    const std::string tempFolder = getTempFolder();
    const std::string tempRoot = tempFolder.empty() ? std::string() : getVolumeRoot(tempFolder);
    std::map<std::string, Entry> collected;
    for (const WorkVolume& volume : m_volumes) {
        if (!volume.fixedDisk)
            continue;
        std::set<std::string> mountPoints;
        for (std::size_t i = 0; i < volume.mountPoints.size(); ++i) {
            const std::string& mountPoint = volume.mountPoints[i];
            KV_LOG(kLogTag, Log::kDebug) << "MP " << i << ": " << mountPoint;
            std::string point = mountPoint;
            Utils::normalizePath(point);
            point = withoutTrailingSeparator(point);
            if (point.empty() || point.front() != '/')
                continue;
            if (point == tempRoot) {
                mountPoints = {point};
                break;
            }
            mountPoints.insert(point);
        }
        if (mountPoints.empty())
            continue;
        Entry entry;
        entry.key = *mountPoints.begin();
        // Such a key could not be stored in the setting text, nor read back from it.
        if (!fitsSettingText(entry.key)) {
            KV_LOG(kLogTag, Log::kWarning) << "Mount point not used for work files: " << entry.key;
            continue;
        }
        entry.enabledByDefault =
            entry.key == tempRoot || (!isDetachable(volume, entry.key) && !isSystemRoot(volume, entry.key));
        giveDefaults(entry, tempFolder, tempRoot);
        collected[entry.key] = entry;
    }
    // The user's cache folder is a candidate on whatever file system it lies, listed or not
    // (a tmpfs, NFS, ZFS): by the mount point its volume has, or by itself when the system
    // cannot tell.
    if (!tempFolder.empty()) {
        const std::string key = tempRoot.empty() ? tempFolder : tempRoot;
        if (collected.count(key) == 0 && fitsSettingText(key)) {
            Entry entry;
            entry.key = key;
            entry.enabledByDefault = true;
            giveDefaults(entry, tempFolder, key);
            collected[key] = entry;
        }
    }
    for (auto& [key, entry] : collected)
        m_entries.push_back(std::move(entry));
    reindex();
}

bool WorkDirectories::isSystemRoot(const WorkVolume& volume, const std::string& key) const
{
    if (key != "/" && !volume.systemDisk)
        return false;
    KV_LOG(kLogTag, Log::kInfo) << "Work folders on " << key << " (a system disk's root) only when enabled in the settings";
    return true;
}

bool WorkDirectories::isDetachable(const WorkVolume& volume, const std::string& key) const
{
    if (!volume.detachable)
        return false;
    KV_LOG(kLogTag, Log::kInfo) << "Work folders on " << key << " (" << volume.attachment
                                << ") only when enabled in the settings";
    return true;
}

void WorkDirectories::giveDefaults(Entry& entry, const std::string& tempFolder, const std::string& tempRoot) const
{
    entry.enabled = entry.enabledByDefault;
    if (!tempRoot.empty() && entry.key == tempRoot) {
        entry.folder = tempFolder;
        entry.priority = 1;
    } else {
        entry.folder = entry.key;
        entry.priority = 2;
    }
}

void WorkDirectories::reindex()
{
    m_byPriority.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_byPriority[m_entries[i].priority].push_back(i);
}

void WorkDirectories::configure(const std::string& text)
{
    std::map<std::string, Entry> parsed;
    if (!text.empty()) {
        for (const std::string& piece : splitAll(text, ';')) {
            const std::vector<std::string> fields = splitAll(piece, '|');
            if (fields.size() != 4 || (fields[2] != "true" && fields[2] != "false"))
                continue;
            Entry entry;
            if (!parseCInteger(fields[3], entry.priority))
                continue;
            entry.key = fields[0];
            Utils::normalizeConfiguredPath(entry.key);
            entry.key = withoutTrailingSeparator(entry.key);
            entry.folder = fields[1];
            Utils::normalizeConfiguredPath(entry.folder);
            entry.folder = withoutTrailingSeparator(entry.folder);
            entry.enabled = fields[2] == "true";
            parsed[entry.key] = entry;
        }
    }
    const std::string tempFolder = getTempFolder();
    const std::string tempRoot = tempFolder.empty() ? std::string() : getVolumeRoot(tempFolder);
    for (Entry& entry : m_entries) {
        giveDefaults(entry, tempFolder, tempRoot);
        const auto found = parsed.find(entry.key);
        if (found == parsed.end())
            continue;
        entry.enabled = found->second.enabled;
        entry.priority = found->second.priority;
        // A folder elsewhere than on the entry's volume (an edited setting, a volume
        // mounted elsewhere now) keeps the default folder.
        if (isUsableFolder(entry, found->second.folder))
            entry.folder = found->second.folder;
    }
    reindex();
}

std::string WorkDirectories::toString() const
{
    std::string text;
    for (const Entry& entry : m_entries) {
        if (!text.empty())
            text += ';';
        text += entry.key + "|" + entry.folder + "|" + (entry.enabled ? "true" : "false") + "|" +
                std::to_string(entry.priority);
    }
    return text;
}

void WorkDirectories::setEnabled(std::size_t index, bool enabled)
{
    if (index < m_entries.size())
        m_entries[index].enabled = enabled;
}

void WorkDirectories::setPriority(std::size_t index, int priority)
{
    if (index >= m_entries.size())
        return;
    m_entries[index].priority = priority;
    reindex();
}

bool WorkDirectories::isUsableFolder(const Entry& entry, const std::string& folder) const
{
    return !folder.empty() && folder.front() == '/' && fitsSettingText(folder) && getVolumeRoot(folder) == entry.key;
}

bool WorkDirectories::setFolder(std::size_t index, const std::string& folder)
{
    if (index >= m_entries.size())
        return false;
    std::string path = folder;
    Utils::normalizePath(path);
    path = withoutTrailingSeparator(path);
    if (!isUsableFolder(m_entries[index], path))
        return false;
    m_entries[index].folder = path;
    return true;
}

void WorkDirectories::resetFolder(std::size_t index)
{
    if (index >= m_entries.size())
        return;
    const std::string tempFolder = getTempFolder();
    const std::string tempRoot = tempFolder.empty() ? std::string() : getVolumeRoot(tempFolder);
    Entry& entry = m_entries[index];
    entry.folder = !tempRoot.empty() && entry.key == tempRoot ? tempFolder : entry.key;
}

bool WorkDirectories::isOnScannedDevice(const Entry& entry) const
{
    return m_scanned && m_scanned->isOnScannedDevice(scratchFolderOf(entry.folder));
}

void WorkDirectories::setScannedDevice(std::shared_ptr<const ScannedDeviceCheck> scanned)
{
    m_scanned = std::move(scanned);
    // A new scan tries every folder again.
    m_busyFolders.clear();
}

bool WorkDirectories::holdScratchFolder(const Entry& entry, int& error)
{
    error = 0;
    // Held already: the folder checks are tryEntry's, made for every file anyway.
    const std::string path = scratchFolderOf(entry.folder);
    // One that another program kept locked is not waited on again for every file.
    if (m_busyFolders.count(path) != 0) {
        error = EBUSY;
        return false;
    }
    std::unique_ptr<ScratchFolderLock>& held = m_heldFolders[path];
    if (held && held->holds(path))
        return true;
    held = std::make_unique<ScratchFolderLock>();
    // Checked again once locked: a program that held the folder alone may have removed it
    // meanwhile, and then it is made anew (once).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!prepareScratchFolder(entry, error))
            break;
        if (!held->holdShared(path)) {
            // Removed between the check and the lock: made anew.
            if (held->getRefusal() == ScratchFolderLock::Refusal::cannotOpen && held->getError() == ENOENT)
                continue;
            KV_LOG(kLogTag, Log::kWarning) << "Work folder refused (" << held->describeRefusal() << "): " << path;
            if (held->getRefusal() == ScratchFolderLock::Refusal::busy)
                m_busyFolders.insert(path);
            error = held->getRefusal() == ScratchFolderLock::Refusal::busy ? EBUSY
                    : held->getError() != 0                                ? held->getError()
                                                                           : EACCES;
            break;
        }
        if (held->holds(path))
            return true;
    }
    m_heldFolders.erase(path);
    return false;
}

bool WorkDirectories::prepareScratchFolder(const Entry& entry, int& error) const
{
    error = 0;
    const std::string path = scratchFolderOf(entry.folder);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = errno;
            return false;
        }
        if ((error = makeFolders(path)) != 0)
            return false;
        if (::lstat(path.c_str(), &info) != 0) {
            error = errno;
            return false;
        }
    }
    // Only a folder of the user's own that nobody else may change: scratch files hold
    // the recovered data, and a folder another user can write to (or a link to one)
    // would let them swap or read it.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KV_LOG(kLogTag, Log::kWarning) << "Work folder refused (not a private folder of this user): " << path;
        error = S_ISDIR(info.st_mode) ? EACCES : ENOTDIR;
        return false;
    }
    if (m_scanned && m_scanned->isOnScannedDevice(info.st_dev, info.st_ino)) {
        error = EXDEV;
        return false;
    }
    return true;
}

std::unique_ptr<Files::File> WorkDirectories::tryEntry(const Entry& entry, std::uint64_t size, bool fakeFull,
                                                       bool fakeDenied, Utils::Result& result, int& error) const
{
    error = 0;
    if (!prepareScratchFolder(entry, error)) {
        result = isFullError(error) ? Utils::resOutOfSpace : Utils::resAccessDenied;
        return nullptr;
    }
    const std::string folder = scratchFolderOf(entry.folder);
    for (int draw = 0; draw < kMaximumNameDraws; ++draw) {
        char name[24];
        std::snprintf(name, sizeof name, "KV%016llX", static_cast<unsigned long long>(Utils::random64()));
        auto file = std::make_unique<Files::File>(folder + "/" + name);
        if (fakeDenied) {
            result = Utils::resAccessDenied;
            error = EACCES;
            return nullptr;
        }
        if (!file->createNew()) {
            if (file->getLastError() == EEXIST)
                continue;
            error = file->getLastError();
            result = isFullError(error) ? Utils::resOutOfSpace : Utils::resAccessDenied;
            return nullptr;
        }
        if (fakeFull || !file->allocate(size)) {
            // A size the file system cannot take at all (EFBIG) is no full disk; any other
            // refusal of the room is.
            error = fakeFull ? ENOSPC : file->getLastError();
            if (!isFullError(error) && error != EFBIG)
                error = ENOSPC;
            result = Utils::resOutOfSpace;
            file->close();
            file->deleteFile();
            return nullptr;
        }
        file->seek(0, Utils::RandomAccessStream::seekEnd);
        result = Utils::resOK;
        return file;
    }
    result = Utils::resAccessDenied;
    error = EEXIST;
    return nullptr;
}

void WorkDirectories::noteRefusal(const Entry& entry, int error, std::uint64_t size)
{
    ScratchRefusal::Tried tried;
    tried.folder = scratchFolderOf(entry.folder);
    tried.error = error;
    // The answer of a folder found on the scanned device by its inode.
    if (error == EXDEV) {
        tried.onScannedDevice = true;
        tried.error = 0;
    }
    tried.neededBytes = size;
    if (tried.isFull()) {
        // The room left for the user where the folder is, or would be made.
        std::string at = tried.folder;
        struct statvfs space {};
        while (::statvfs(at.c_str(), &space) != 0 && at.size() > 1)
            at = Utils::getDirectory(at).empty() ? std::string("/") : Utils::getDirectory(at);
        if (::statvfs(at.c_str(), &space) == 0) {
            tried.freeKnown = true;
            tried.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        }
    }
    m_refusal.tried.push_back(std::move(tried));
}

std::unique_ptr<Files::File> WorkDirectories::createScratchFile(std::uint64_t size, Utils::Result& result)
{
    result = Utils::resOK;
    m_refusal = ScratchRefusal();
    m_refusal.noCandidates = m_entries.empty();
    bool fakeFull = false;
    bool fakeDenied = false;
    if (m_pretendErrors) {
        const std::uint64_t draw = Utils::random64() % 100;
        if (draw == 0) {
            fakeFull = true;
            KV_LOG(kLogTag, Log::kError) << "Faking out of space";
        } else if (draw == 1) {
            fakeDenied = true;
            KV_LOG(kLogTag, Log::kError) << "Faking access denied";
        }
    }
    for (const auto& [priority, indexes] : m_byPriority) {
        const std::size_t start = static_cast<std::size_t>(Utils::random64() % indexes.size());
        for (std::size_t step = 0; step < indexes.size(); ++step) {
            const Entry& entry = m_entries[indexes[(start + step) % indexes.size()]];
            if (!entry.enabled) {
                m_refusal.tried.push_back({scratchFolderOf(entry.folder), 0, false, true});
                continue;
            }
            // Nothing is written on the device being scanned: the scan would overwrite the
            // deleted data it looks for.
            if (isOnScannedDevice(entry)) {
                m_refusal.tried.push_back({scratchFolderOf(entry.folder), 0, true});
                result = Utils::resAccessDenied;
                continue;
            }
            int error = 0;
            if (!holdScratchFolder(entry, error)) {
                result = isFullError(error) ? Utils::resOutOfSpace : Utils::resAccessDenied;
                noteRefusal(entry, error, size);
                continue;
            }
            if (std::unique_ptr<Files::File> file = tryEntry(entry, size, fakeFull, fakeDenied, result, error)) {
                m_madeFiles.insert(file->getPathUtf8());
                m_refusal.tried.clear();
                return file;
            }
            noteRefusal(entry, error, size);
        }
    }
    // No candidate took the file: the scan halts until the user resumes it, and then every
    // folder is tried again.
    m_busyFolders.clear();
    return nullptr;
}

void WorkDirectories::removeScratchFiles()
{
    cleanUp(false);
}

void WorkDirectories::removeScratchFolder()
{
    cleanUp(true);
}

void WorkDirectories::cleanUp(bool removeFolders)
{
    for (const Entry& entry : m_entries) {
        if (isOnScannedDevice(entry))
            continue;
        const std::string path = scratchFolderOf(entry.folder);
        // A folder this object does not hold is locked now, to learn whether it is alone.
        ScratchFolderLock probe;
        const auto held = m_heldFolders.find(path);
        const bool holding = held != m_heldFolders.end() && held->second->holds(path);
        // A disabled volume this run did not use is not written to, not even to clean up.
        if (!holding && !entry.enabled)
            continue;
        ScratchFolderLock& lock = holding ? *held->second : probe;
        // Without waiting: a folder another program holds alone is being cleaned by it.
        if (!holding && !probe.holdShared(path, false))
            continue;
        const bool alone = lock.tryHoldAlone();
        removeScratchFilesIn(path, alone);
        // Removed while still held alone, so that no other program starts to use it between
        // the check and the removal; when others hold it, it stays.
        struct stat info {};
        if (removeFolders && alone && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ::rmdir(path.c_str());
    }
    m_heldFolders.clear();
    m_madeFiles.clear();
}

void WorkDirectories::removeScratchFilesIn(const std::string& path, bool everything)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat info {};
    std::vector<std::string> names;
    if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid()) {
        const int listing = ::dup(folder);
        if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            while (const dirent* item = ::readdir(dir))
                if (ScratchFileRules::isScratchFileName(item->d_name) &&
                    (everything || m_madeFiles.count(path + "/" + item->d_name) != 0))
                    names.emplace_back(item->d_name);
            ::closedir(dir);
        } else if (listing >= 0) {
            ::close(listing);
        }
    }
    // What a stopped run found whole stays, with its record, for the next run to keep:
    // this program's own finds too, those a stopped save did not reach (the others went
    // with their items). Each record is read once. A stopped run's record goes once no
    // file it vouches for is left.
    const FindRecord::Reading reading =
        everything || !names.empty() ? FindRecord::read(folder, FindRecord::list(folder)) : FindRecord::Reading();
    const auto left = [&path](const std::string& name, const std::string& record) {
        KV_LOG(kLogTag, Log::kInfo) << "Left " << path << "/" << name << ": a run that was stopped found it whole ("
                                    << record << ")";
    };
    const auto removed = [this, &path](const std::string& name) {
        // Another run's file: that run stopped without cleaning up (it was killed).
        if (m_madeFiles.count(path + "/" + name) == 0)
            KV_LOG(kLogTag, Log::kInfo) << "Removed " << path << "/" << name << ", left by a run that was stopped";
    };
    ScratchCleanUp::removeLeftovers(folder, names, reading, everything, left, removed);
    ::close(folder);
}

