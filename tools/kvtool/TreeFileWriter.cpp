#include "TreeFileWriter.h"

#include "core/src/FileSystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace KvTool {

namespace {

std::atomic<std::uint64_t> g_temporaryNumber{0};

// The process id in the temporary names, asked once (a scan names tens of thousands).
const std::string& processIdText()
{
    static const std::string text = std::to_string(::getpid());
    return text;
}

// Renames within the folder without replacing anything; false with errno set.
bool renameNoReplace(int folderFd, const std::string& from, const std::string& to)
{
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(folderFd, from.c_str(), 0);
    return true;
}

} // namespace

TreeFileWriter::TreeFileWriter(int folderFd, std::string relativeFolder, std::string name, std::uint64_t expected,
                               bool complete)
    : m_folderFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)),
      m_relativeFolder(std::move(relativeFolder)),
      m_finalName(std::move(name)),
      m_temporaryName(".kvtool-" + processIdText() + "-" + std::to_string(++g_temporaryNumber) + ".part"),
      m_expected(expected),
      m_complete(complete)
{
}

TreeFileWriter::~TreeFileWriter()
{
    if (m_created && !m_saved)
        removeFile();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool TreeFileWriter::create()
{
    if (m_folderFd < 0) {
        m_lastError = errno;
        return false;
    }
    m_fd = ::openat(m_folderFd, m_temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_lastError = errno;
        return false;
    }
    m_created = true;
    return true;
}

bool TreeFileWriter::reserve(std::uint64_t end)
{
    if (end <= m_reserved)
        return true;
    // A file whose bytes come in one write needs no reservation: that write itself fails
    // at once on a full disk. Only longer files are reserved, so that they fail before
    // most of their bytes are copied.
    if (m_written == 0 && end == m_expected) {
        m_reserved = end;
        return true;
    }
    const std::uint64_t target = std::min(m_expected, std::max(end, m_reserved + kReserveStep));
    const int error = ::posix_fallocate(m_fd, 0, static_cast<off_t>(target));
    // A file system without preallocation still takes the writes.
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
        m_lastError = error;
        return false;
    }
    m_reserved = target;
    return true;
}

bool TreeFileWriter::write(const std::uint8_t* data, std::uint32_t length)
{
    if (m_fd < 0 || length > m_expected - m_written)
        return false;
    if (!reserve(m_written + length))
        return false;
    if (const int error = Utils::writeAll(m_fd, data, length); error != 0) {
        m_lastError = error;
        return false;
    }
    m_hash.update(data, length);
    m_written += length;
    return true;
}

void TreeFileWriter::discard()
{
    removeFile();
}

void TreeFileWriter::finish()
{
    if (m_fd < 0)
        return;
    if (m_written != m_expected) {
        m_lastError = EIO;
        removeFile();
        return;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        m_lastError = errno;
        removeFile();
        return;
    }
    const std::string finalName = (m_holes || !m_complete) ? m_finalName + ".partial" : m_finalName;
    if (!renameNoReplace(m_folderFd, m_temporaryName, finalName)) {
        m_lastError = errno;
        removeFile();
        return;
    }
    m_finalName = finalName;
    m_digest = m_hash.finishHex();
    m_saved = true;
}

void TreeFileWriter::removeFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_created)
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    m_created = false;
}

} // namespace KvTool
