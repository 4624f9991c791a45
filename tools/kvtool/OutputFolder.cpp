#include "OutputFolder.h"

#include "core/src/TextUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace KvTool {

namespace {

bool isBadPiece(const std::string& piece)
{
    return piece.empty() || piece == "." || piece == "..";
}

// Closes a descriptor that is not the folder's own.
class Descriptor {
public:
    explicit Descriptor(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Descriptor()
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd)
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        m_owned = true;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

OutputFolder::~OutputFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OutputFolder::open(const std::string& path, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        error = "cannot open the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return true;
}

int OutputFolder::openSubfolder(int parent, const std::string& name) const
{
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool OutputFolder::writeFile(const std::string& relative, const void* data, std::size_t size, std::string& error)
{
    const std::string full = m_path + "/" + relative;
    std::vector<std::string> pieces;
    Utils::split(relative, "/", "", pieces);
    if (pieces.empty() || std::any_of(pieces.begin(), pieces.end(), isBadPiece)) {
        error = "cannot write " + full + ": a bad name";
        return false;
    }
    Descriptor folder(m_fd, false);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const int next = openSubfolder(folder.get(), pieces[i]);
        if (next < 0) {
            error = "cannot write " + full + ": " + pieces[i] + " is not a folder of its own (" + std::strerror(errno) +
                    ")";
            return false;
        }
        folder.reset(next);
    }
    const std::string& name = pieces.back();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot write " + full + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, data, size);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        const int why = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        error = "cannot write " + full + ": " + std::strerror(why);
        return false;
    }
    return true;
}

} // namespace KvTool
