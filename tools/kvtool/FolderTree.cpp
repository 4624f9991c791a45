#include "scratch/src/FindName.h"
#include "FolderTree.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/TextUtils.h"
#include "engine/src/MediumName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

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

bool FolderTree::isHeld(const FolderNames& names, const std::string& name, bool placed)
{
    const std::uint8_t uses = kNameTaken | (placed ? kNamePlaced : 0);
    if (const auto found = names.find(name); found != names.end() && (found->second & uses) != 0)
        return true;
    // NAME.partial, handed out with NAME.
    if (!KVApp::FindName::isMarkedNotWhole(name))
        return false;
    const auto stem = names.find(name.substr(0, name.size() - KVApp::FindName::kNotWholeMarkBytes));
    return stem != names.end() && (stem->second & kPartialTaken) != 0;
}

void FolderTree::notePlaced(const std::string& relativePath)
{
    const std::size_t slash = relativePath.rfind('/');
    const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
    FolderNames& names = m_names[relativePath.substr(0, split)];
    const std::string name = relativePath.substr(split);
    // A name handed out is held already.
    if (!isHeld(names, name, false))
        names[name] |= kNamePlaced;
}

FolderTree::~FolderTree()
{
    closeFrom(0);
}

void FolderTree::closeFrom(std::size_t depth)
{
    while (m_open.size() > depth) {
        ::close(m_open.back().fd);
        m_open.pop_back();
    }
}

bool FolderTree::openNext(const std::string& name)
{
    const int current = m_open.empty() ? m_rootFd : m_open.back().fd;
    const std::string parentRelative = m_open.empty() ? std::string() : m_open.back().relative;
    const std::string logical = (m_open.empty() ? std::string() : m_open.back().logical) + name + "/";
    std::string& onDisk = m_folders[logical];
    int next = -1;
    if (!onDisk.empty()) {
        next = ::openat(current, onDisk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        FolderNames& siblings = m_names[parentRelative];
        // A name taken by something else than a folder made in this run gets a number.
        for (int number = 1; number <= kMaxAttempts && next < 0; ++number) {
            const std::string candidate = numbered(name, number);
            if (isHeld(siblings, candidate, false))
                continue;
            const int error = Utils::makeFolderAt(current, candidate);
            const bool made = error == 0;
            if (!made && error != EEXIST) {
                errno = error;
                break;
            }
            next = ::openat(current, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                onDisk = candidate;
                siblings[candidate] |= kNameTaken;
                if (made)
                    m_made.insert(parentRelative + candidate + "/");
            }
        }
    }
    if (next < 0) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    m_open.push_back({name, logical, parentRelative + onDisk + "/", next});
    return true;
}

int FolderTree::openFolder(const std::vector<std::string>& names, std::string& relative)
{
    std::vector<std::string> safe;
    safe.reserve(names.size());
    for (const std::string& raw : names)
        safe.push_back(safeName(raw));
    std::size_t shared = 0;
    while (shared < m_open.size() && shared < safe.size() && m_open[shared].name == safe[shared])
        ++shared;
    closeFrom(shared);
    relative.clear();
    for (std::size_t depth = shared; depth < safe.size(); ++depth) {
        if (!openNext(safe[depth])) {
            const int error = errno;
            closeFrom(0);
            errno = error;
            return -1;
        }
    }
    if (!m_open.empty())
        relative = m_open.back().relative;
    return ::fcntl(m_open.empty() ? m_rootFd : m_open.back().fd, F_DUPFD_CLOEXEC, 0);
}

std::string FolderTree::reserveFileName(int folderFd, const std::string& relative, const std::string& name,
                                        bool complete)
{
    const std::string safe = safeName(name);
    // Created by this run with mode 0700: nothing but this run's folders and files lies there.
    const bool ours = m_made.count(relative) != 0;
    FolderNames& names = m_names[relative];
    const auto taken = [&](const std::string& candidate) {
        if (isHeld(names, candidate, ours))
            return true;
        return !ours && existsIn(folderFd, candidate);
    };
    for (int number = 1; number <= kMaxAttempts; ++number) {
        const std::string candidate = numbered(safe, number);
        // The names the file may end under are checked, not the name it is asked under: a
        // file that will be NAME.partial must not take another file's name that reads so.
        // A complete file may still lose bytes while it is written and end as NAME.partial:
        // both of its names are kept for it.
        const std::string partial = KVApp::FindName::savedName(candidate, false);
        if (taken(partial) || (complete && taken(candidate)))
            continue;
        names[candidate] |= complete ? kNameTaken | kPartialTaken : kPartialTaken;
        return candidate;
    }
    return {};
}

} // namespace KvTool
