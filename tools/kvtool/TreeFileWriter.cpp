#include "TreeFileWriter.h"

#include "core/src/FileSystemUtils.h"
#include "scratch/src/FindName.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace KvTool {

TreeFileWriter::TreeFileWriter(std::shared_ptr<const Files::HeldFolder> folder, std::string relativeFolder,
                               std::string name, std::uint64_t expected, bool complete, mode_t savedMode)
    : m_folder(std::move(folder)),
      m_relativeFolder(std::move(relativeFolder)),
      m_finalName(std::move(name)),
      m_expected(expected),
      m_savedMode(savedMode),
      m_complete(complete)
{
}

TreeFileWriter::~TreeFileWriter() = default;

bool TreeFileWriter::create()
{
    m_file = m_part.create(*m_folder, m_savedMode);
    if (!m_file.valid()) {
        m_lastError = errno;
        return false;
    }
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
    const int error = ::posix_fallocate(m_file.get(), 0, static_cast<off_t>(target));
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
    if (!m_file.valid() || length > m_expected - m_written)
        return false;
    if (!reserve(m_written + length))
        return false;
    if (const int error = Utils::writeAll(m_file.get(), data, length); error != 0) {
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
    if (!m_file.valid())
        return;
    if (m_written != m_expected) {
        m_lastError = EIO;
        removeFile();
        return;
    }
    if (const int error = m_file.close(); error != 0) {
        m_lastError = error;
        removeFile();
        return;
    }
    // A file not whole never carries the name of a whole one: named once its verdict is in.
    if (m_verdictPending) {
        m_awaitingVerdict = true;
        return;
    }
    name();
}

Utils::UniqueFd TreeFileWriter::openWritten()
{
    if (!m_awaitingVerdict || !m_part.isMade())
        return Utils::UniqueFd();
    return Utils::UniqueFd(::fcntl(m_part.descriptor(), F_DUPFD_CLOEXEC, 0));
}

void TreeFileWriter::judged(const FileInf::FindVerdict& verdict, std::uint64_t length)
{
    if (!m_awaitingVerdict)
        return;
    m_awaitingVerdict = false;
    m_verdictPending = false;
    m_complete = m_complete && verdict.isWhole();
    // A guessed run is never cut by its verdict; only its name says whether it is whole.
    (void)length;
    name();
}

void TreeFileWriter::name()
{
    const std::string finalName = KVApp::FindName::savedName(m_finalName, !m_holes && m_complete);
    if (const int error = m_part.keep(finalName); error != 0) {
        m_lastError = error;
        return;
    }
    m_finalName = finalName;
    m_digest = m_hash.finishHex();
    m_saved = true;
}

void TreeFileWriter::removeFile()
{
    m_part.discard();
    m_file.reset();
}

} // namespace KvTool
