#include "core/src/AtomicFileReplace.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFileLock.h"

#include "core/src/PathUtils.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string randomHex()
{
    std::random_device device;
    const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The process id in "<pid>-<random>", or 0 when the suffix does not have that form.
pid_t ownerOfSuffix(const std::string& suffix)
{
    long pid = 0;
    const char* begin = suffix.data();
    const char* end = begin + suffix.size();
    const auto [next, error] = std::from_chars(begin, end, pid);
    if (error != std::errc() || next == begin || next == end || *next != '-' || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

} // namespace

AtomicFileReplace::AtomicFileReplace(std::string path)
    : m_path(std::move(path))
{
}

AtomicFileReplace::~AtomicFileReplace()
{
    discard();
}

std::string AtomicFileReplace::tempPrefix(const std::string& path)
{
    return Utils::getFileName(path) + ".tmp-";
}

bool AtomicFileReplace::fail(int error)
{
    m_lastError = error;
    return false;
}

void AtomicFileReplace::discard()
{
    // Removed while still locked, then closed.
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    if (m_file && m_file->isOpen())
        m_file->close();
    m_file.reset();
}

void AtomicFileReplace::removeStaleTempFiles() const
{
    const std::string folder = folderOf(m_path);
    const std::string prefix = tempPrefix(m_path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const pid_t owner = ownerOfSuffix(name.substr(prefix.size()));
        // The process the name gives is only a first sieve (one running here keeps its
        // files); the proof is the lock its writer holds while it lives, which also holds
        // for a writer in another pid namespace, where no process here has its id.
        if (owner == 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        PartFileLock::removeIfUnheld(::dirfd(dir), name);
    }
    ::closedir(dir);
}

bool AtomicFileReplace::begin()
{
    discard();
    m_lastError = 0;
    if (m_path.empty() || Utils::getFileName(m_path).empty())
        return fail(EINVAL);
    removeStaleTempFiles();
    const std::string folder = folderOf(m_path);
    const std::string base = (folder == "/" ? std::string() : folder) + "/" + tempPrefix(m_path)
                             + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto file = std::make_unique<File>(base + randomHex());
        // The file object locks what it opens, which keeps the file from every clean-up
        // while it lives; one a clean-up locked in the moment before (EBUSY) is left to it.
        if (file->createNew()) {
            if (PartFileLock::lockNew(AT_FDCWD, file->getPathUtf8(), file->getDescriptor())) {
                m_tempPath = file->getPathUtf8();
                m_file = std::move(file);
                return true;
            }
            continue;
        }
        if (file->getLastError() != EEXIST && file->getLastError() != EBUSY)
            return fail(file->getLastError());
    }
    return fail(EEXIST);
}

bool AtomicFileReplace::commit(bool replaceExisting)
{
    if (!m_file || !m_file->isOpen())
        return fail(EINVAL);
    if (!m_file->sync()) {
        const int error = m_file->getLastError();
        discard();
        return fail(error);
    }
    // The lock stays on the temporary file until it has the target's name.
    const Utils::UniqueFd lock = PartFileLock::keep(m_file->getDescriptor());
    if (!lock.valid()) {
        const int error = errno;
        discard();
        return fail(error);
    }
    if (!m_file->close()) {
        const int error = m_file->getLastError();
        discard();
        return fail(error);
    }
    const int error = replaceExisting
                          ? (::rename(m_tempPath.c_str(), m_path.c_str()) == 0 ? 0 : errno)
                          : HeldFolder::renameNoReplace(AT_FDCWD, m_tempPath, AT_FDCWD, m_path);
    if (error != 0) {
        discard();
        return fail(error);
    }
    m_tempPath.clear();
    m_file.reset();
    if (!syncFolder(folderOf(m_path)))
        return fail(errno);
    return true;
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace Files
