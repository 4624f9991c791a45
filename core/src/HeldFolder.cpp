#include "core/src/HeldFolder.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/PartFileLock.h"
#include "core/src/PartRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace Files {

namespace {

constexpr std::string_view kPartPrefix = ".kvsave-";
constexpr std::string_view kPartSuffix = ".part";
// Part names taken by files a killed process left behind are passed over this many times.
constexpr int kPartNameDraws = 16;

std::atomic<std::uint64_t> g_partNumber{0};
// This process's id for part names, asked of the kernel once (and again in a forked child).
std::atomic<pid_t> g_ownPid{0};

pid_t ownPid()
{
    pid_t pid = g_ownPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool forgottenAtFork =
            ::pthread_atfork(nullptr, nullptr, [] { g_ownPid.store(0, std::memory_order_relaxed); }) == 0;
        pid = ::getpid();
        if (forgottenAtFork)
            g_ownPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// The path without trailing "/" (but "/" itself).
std::string trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A number of decimal digits only, the whole text; false otherwise.
bool parseDigits(std::string_view text, long long& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

int HeldFolder::open(const std::string& path, bool create)
{
    m_folder.reset();
    m_path = trimmed(path);
    if (m_path.empty())
        return EINVAL;
    if (create && !Utils::isDirectory(m_path))
        Utils::createDirectories(m_path);
    Utils::UniqueFd folder(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0)
        return errno;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_folder = std::move(folder);
    return 0;
}

int HeldFolder::adopt(Utils::UniqueFd folder, const std::string& path)
{
    m_folder.reset();
    m_path = trimmed(path);
    struct stat info {};
    if (!folder.valid() || m_path.empty())
        return EINVAL;
    if (::fstat(folder.get(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_folder = std::move(folder);
    return 0;
}

int HeldFolder::openSubfolder(const std::string& name, bool create, HeldFolder& subfolder) const
{
    subfolder.m_folder.reset();
    if (!isOneComponent(name))
        return EINVAL;
    if (!isStillAtPath())
        return kMovedAway;
    if (const int error = create ? Utils::makeFolderAt(descriptor(), name) : 0; error != 0 && error != EEXIST)
        return error;
    Utils::UniqueFd folder(::openat(descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0)
        return errno;
    subfolder.m_path = (m_path == "/" ? std::string() : m_path) + "/" + name;
    subfolder.m_device = info.st_dev;
    subfolder.m_inode = info.st_ino;
    subfolder.m_folder = std::move(folder);
    subfolder.m_record = m_record;
    subfolder.m_recordFolder = m_recordFolder.empty() ? name : m_recordFolder + "/" + name;
    return 0;
}

void HeldFolder::recordPartsIn(std::shared_ptr<PartRecord> record, std::string folder)
{
    m_record = std::move(record);
    m_recordFolder = std::move(folder);
}

void HeldFolder::partEnded(std::uint64_t recorded) const
{
    if (m_record)
        m_record->ended(recorded);
}

bool HeldFolder::isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool HeldFolder::isStillAtPath() const
{
    struct stat info {};
    return m_folder.valid() && ::lstat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == m_device && info.st_ino == m_inode;
}

std::string HeldFolder::pathOf(int folder)
{
    if (folder < 0)
        return {};
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(self.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link || link[0] != '/')
        return {};
    std::string path(link, static_cast<std::size_t>(length));
    // Proven by the folder the path leads to: a removed one's ends in " (deleted)".
    struct stat atPath {};
    struct stat held {};
    if (::stat(path.c_str(), &atPath) != 0 || ::fstat(folder, &held) != 0 || atPath.st_dev != held.st_dev ||
        atPath.st_ino != held.st_ino)
        return {};
    return path;
}

std::string HeldFolder::makePartName()
{
    return std::string(kPartPrefix) + std::to_string(ownPid()) + "-" + std::to_string(++g_partNumber) +
           std::string(kPartSuffix);
}

pid_t HeldFolder::partOwner(const std::string& name)
{
    std::string_view text(name);
    if (text.size() <= kPartPrefix.size() + kPartSuffix.size() || text.substr(0, kPartPrefix.size()) != kPartPrefix ||
        text.substr(text.size() - kPartSuffix.size()) != kPartSuffix)
        return 0;
    text = text.substr(kPartPrefix.size(), text.size() - kPartPrefix.size() - kPartSuffix.size());
    const auto dash = text.find('-');
    long long pid = 0;
    long long number = 0;
    if (dash == std::string_view::npos || !parseDigits(text.substr(0, dash), pid) ||
        !parseDigits(text.substr(dash + 1), number) || pid <= 0 || pid > 0x7fffffff)
        return 0;
    return static_cast<pid_t>(pid);
}

Utils::UniqueFd HeldFolder::createPart(std::string& partName, std::uint64_t& recorded) const
{
    partName.clear();
    recorded = 0;
    if (!isStillAtPath()) {
        errno = m_folder.valid() ? kMovedAway : EBADF;
        return Utils::UniqueFd();
    }
    if (m_record) {
        Utils::UniqueFd part = createRecordedPart(partName, recorded);
        if (part.valid() || errno != EOPNOTSUPP)
            return part;
    }
    for (int draw = 0; draw < kPartNameDraws; ++draw) {
        const std::string name = makePartName();
        Utils::UniqueFd part(
            ::openat(descriptor(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!part.valid()) {
            if (errno != EEXIST)
                return Utils::UniqueFd();
            continue;
        }
        // Locked for as long as it lives, so that no clean-up takes it for a leftover. One a
        // clean-up took in the moment before is given up to it.
        if (PartFileLock::lockNew(descriptor(), name, part.get())) {
            partName = name;
            // Noted as the program's own, by the file it is: a clean-up after a stop takes
            // only this very file for a leftover.
            if (m_record)
                recorded = m_record->made(m_recordFolder, name, PartRecord::identityOf(part.get(), ""));
            return part;
        }
    }
    errno = EEXIST;
    return Utils::UniqueFd();
}

Utils::UniqueFd HeldFolder::createRecordedPart(std::string& partName, std::uint64_t& recorded) const
{
    // Made without a name first, noted in the record, and only then given its part name: a
    // kill at any moment leaves no part the record does not name (one killed before its
    // name goes with the process).
    Utils::UniqueFd part(::openat(descriptor(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!part.valid()) {
        errno = EOPNOTSUPP;
        return part;
    }
    const PartRecord::Identity identity = PartRecord::identityOf(part.get(), "");
    const std::string self = "/proc/self/fd/" + std::to_string(part.get());
    for (int draw = 0; draw < kPartNameDraws; ++draw) {
        const std::string name = makePartName();
        const std::uint64_t number = m_record->made(m_recordFolder, name, identity);
        if (number == 0) {
            // No line: the part would be proven by nothing; made the plain way.
            errno = EOPNOTSUPP;
            return Utils::UniqueFd();
        }
        if (::linkat(AT_FDCWD, self.c_str(), descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            m_record->ended(number);
            if (error == EEXIST)
                continue;
            errno = error == ENOENT || error == EPERM || error == EXDEV ? EOPNOTSUPP : error;
            return Utils::UniqueFd();
        }
        // Locked for as long as it lives, so that no clean-up takes it for a leftover.
        if (PartFileLock::lockNew(descriptor(), name, part.get())) {
            partName = name;
            recorded = number;
            return part;
        }
        // A clean-up took it in the moment before: given up to it, and made the plain way.
        m_record->ended(number);
        errno = EOPNOTSUPP;
        return Utils::UniqueFd();
    }
    errno = EEXIST;
    return Utils::UniqueFd();
}

int HeldFolder::namePart(const std::string& partName, const std::string& name) const
{
    if (!isOneComponent(name) || partName.empty())
        return EINVAL;
    if (!isStillAtPath())
        return kMovedAway;
    return renameNoReplace(descriptor(), partName, descriptor(), name);
}

void HeldFolder::removePart(const std::string& partName) const
{
    if (!partName.empty() && m_folder.valid())
        ::unlinkat(descriptor(), partName.c_str(), 0);
}

int HeldFolder::moveIn(const std::string& source, const std::string& name) const
{
    if (!isOneComponent(name))
        return EINVAL;
    if (!isStillAtPath())
        return kMovedAway;
    return renameNoReplace(AT_FDCWD, source, descriptor(), name);
}

int HeldFolder::moveOut(const std::string& name, const std::string& destination) const
{
    return renameNoReplace(descriptor(), name, AT_FDCWD, destination);
}

int HeldFolder::syncNames() const
{
    // Some file systems cannot sync a folder; their names are as durable as they get.
    return ::fsync(descriptor()) == 0 || errno == EINVAL ? 0 : errno;
}

bool HeldFolder::hasName(const std::string& name) const
{
    struct stat info {};
    return ::fstatat(descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int HeldFolder::renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        ::unlinkat(fromFolder, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // No links either (FAT): a rename once the name is seen free. The folders written
    // this way are this program's own, so nothing else makes names there meanwhile.
    struct stat taken {};
    if (::fstatat(toFolder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

} // namespace Files
