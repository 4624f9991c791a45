#include "core/src/DirectorySearch.h"

#include "core/src/LogEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Utils {

namespace {

Time toTime(const statx_timestamp& stamp)
{
    if (stamp.tv_sec < 0)
        return 0;
    return static_cast<Time>(stamp.tv_sec) * 1000000u + stamp.tv_nsec / 1000u;
}

} // namespace

DirectorySearch::DirectorySearch(std::string directoryPath)
    : m_path(std::move(directoryPath))
{
}

DirectorySearch::~DirectorySearch()
{
    close();
}

void DirectorySearch::close()
{
    if (m_dir) {
        ::closedir(m_dir);
        m_dir = nullptr;
    }
}

void DirectorySearch::start()
{
    close();
    m_entry = Entry{};
    if (m_path.empty())
        return;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    m_dir = ::fdopendir(fd);
    if (!m_dir) {
        ::close(fd);
        return;
    }
    next();
}

void DirectorySearch::next()
{
    m_entry = Entry{};
    if (!m_dir)
        return;
    errno = 0;
    const dirent* record = ::readdir(m_dir);
    if (!record) {
        if (errno != 0) {
            KV_LOG("src/DirectorySearch", Log::kDebug) << "Listing of " << m_path << " ended with error " << errno;
        }
        close();
        return;
    }
    load(record);
}

// Entries are described as they are, without following symbolic links, so that a link to
// a folder is never mistaken for a folder of this one (and a walk cannot loop).
void DirectorySearch::load(const dirent* record)
{
    m_entry.name = record->d_name;
    struct statx info {};
    if (::statx(::dirfd(m_dir), record->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME, &info) != 0) {
        // Gone since it was listed, or not readable: the name is still reported.
        m_entry.isDirectory = record->d_type == DT_DIR;
        m_entry.isSymbolicLink = record->d_type == DT_LNK;
        return;
    }
    m_entry.isDirectory = S_ISDIR(info.stx_mode);
    m_entry.isSymbolicLink = S_ISLNK(info.stx_mode);
    m_entry.size = info.stx_size;
    m_entry.modificationTime = toTime(info.stx_mtime);
    m_entry.accessTime = toTime(info.stx_atime);
    if (info.stx_mask & STATX_BTIME)
        m_entry.creationTime = toTime(info.stx_btime);
}

} // namespace Utils
