#include "FolderTree.h"

#include "core/src/TextUtils.h"
#include "engine/src/MediumName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace KvTool {

namespace {

bool existsIn(int folderFd, const std::string& name)
{
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

std::string FolderTree::safeName(const std::string& name)
{
    return KV::sanitizeMediumName(name, kMaxNameBytes);
}

std::string FolderTree::numbered(const std::string& name, int number)
{
    if (number <= 1)
        return name;
    const std::string suffix = " (" + std::to_string(number) + ")";
    // Before the extension; a leading dot starts no extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        dot = name.size();
    const std::string stem = Utils::cutUtf8(name.substr(0, dot), kMaxNameBytes - suffix.size() - (name.size() - dot));
    return stem + suffix + name.substr(dot);
}

int FolderTree::openFolder(const std::vector<std::string>& names, std::string& relative)
{
    int current = ::fcntl(m_rootFd, F_DUPFD_CLOEXEC, 0);
    if (current < 0)
        return -1;
    std::string logical;
    relative.clear();
    for (const std::string& raw : names) {
        const std::string name = safeName(raw);
        logical += name + "/";
        std::string& onDisk = m_folders[logical];
        int next = -1;
        if (!onDisk.empty()) {
            next = ::openat(current, onDisk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            // A name taken by something else than a folder made in this run gets a number.
            for (int number = 1; number <= kMaxAttempts && next < 0; ++number) {
                const std::string candidate = numbered(name, number);
                if (m_reserved.count(relative + candidate))
                    continue;
                if (::mkdirat(current, candidate.c_str(), 0700) != 0 && errno != EEXIST)
                    break;
                next = ::openat(current, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next >= 0) {
                    onDisk = candidate;
                    m_reserved.insert(relative + candidate);
                }
            }
        }
        const int error = errno;
        ::close(current);
        if (next < 0) {
            errno = error == 0 ? EIO : error;
            return -1;
        }
        current = next;
        relative += onDisk + "/";
    }
    return current;
}

std::string FolderTree::reserveFileName(int folderFd, const std::string& relative, const std::string& name)
{
    const std::string safe = safeName(name);
    for (int number = 1; number <= kMaxAttempts; ++number) {
        const std::string candidate = numbered(safe, number);
        if (m_reserved.count(relative + candidate) || existsIn(folderFd, candidate) ||
            existsIn(folderFd, candidate + ".partial"))
            continue;
        m_reserved.insert(relative + candidate);
        return candidate;
    }
    return {};
}

} // namespace KvTool
