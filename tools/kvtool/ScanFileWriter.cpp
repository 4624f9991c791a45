/*
 * Takes one found file from its first byte to its final name. create makes the part file, write
 * and copyFromFile append to it, and finish closes it and checks the byte count. name then renames
 * it, either at once or, while the verdict is pending, when judged brings one. m_written never
 * exceeds m_expected, and m_saved turns true only after the rename.
 */
#include "ScanFileWriter.h"

#include "scratch/src/FindName.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace KvTool {

ScanFileWriter::ScanFileWriter(std::shared_ptr<const Files::HeldFolder> folder, std::string name, mode_t savedMode)
    : m_folder(std::move(folder)),
      m_name(std::move(name)),
      m_path(m_folder->getPath() + "/" + m_name),
      m_file(m_path),
      m_savedMode(savedMode)
{
}

ScanFileWriter::~ScanFileWriter() = default;

bool ScanFileWriter::create(std::uint64_t size)
{
    // Both possible final names must be free, as whether the file ends up whole is known only
    // after its bytes are in.
    if (m_folder->hasName(m_name) || m_folder->hasName(KVApp::FindName::savedName(m_name, false))) {
        m_lastError = EEXIST;
        return false;
    }
    Utils::UniqueFd part = m_part.create(*m_folder, m_savedMode);
    if (!part.valid()) {
        m_lastError = errno;
        return false;
    }
    if (!m_file.adopt(part.release(), true)) {
        m_lastError = m_file.getLastError();
        m_part.discard();
        return false;
    }
    m_expected = size;
    return true;
}

bool ScanFileWriter::reserve(std::uint64_t end)
{
    if (end <= m_reserved)
        return true;
    // Grows by at least kReserveStep but never past the expected size: a 20 MiB file written in
    // small pieces reserves 8, 16, then 20 MiB.
    const std::uint64_t target = std::min(m_expected, std::max(end, m_reserved + kReserveStep));
    if (!m_file.allocate(target)) {
        m_lastError = m_file.getLastError();
        return false;
    }
    m_reserved = target;
    return true;
}

std::uint64_t ScanFileWriter::copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length)
{
    // The size test subtracts because m_written + length could wrap, while m_expected - m_written
    // cannot.
    if (m_hashing || !m_file.isOpen() || length > m_expected - m_written || !reserve(m_written + length))
        return 0;
    const std::uint64_t copied = m_file.copyFrom(descriptor, offset, length);
    // A short copy is accepted: the count moves only by what was really copied.
    m_written += copied;
    return copied;
}

bool ScanFileWriter::write(const std::uint8_t* data, std::uint32_t length)
{
    if (!m_file.isOpen() || length > m_expected - m_written)
        return false;
    if (!reserve(m_written + length))
        return false;
    if (m_file.write(data, length) != length) {
        m_lastError = m_file.getLastError();
        return false;
    }
    if (m_hashing)
        m_hash.update(data, length);
    m_written += length;
    return true;
}

void ScanFileWriter::discard()
{
    removeFile();
}

void ScanFileWriter::finish()
{
    if (!m_file.isOpen())
        return;
    // Fewer bytes than create was told of count as a failure, so a file cut short is removed and
    // not named.
    if (m_written != m_expected) {
        m_lastError = EIO;
        removeFile();
        return;
    }
    if (!m_file.close()) {
        m_lastError = m_file.getLastError();
        removeFile();
        return;
    }
    // A file not whole never carries the name of a whole one: named once its verdict is in.
    if (m_verdict.isPending()) {
        m_awaitingVerdict = true;
        return;
    }
    name();
}

Utils::UniqueFd ScanFileWriter::openWritten()
{
    if (!m_awaitingVerdict || !m_part.isMade())
        return Utils::UniqueFd();
    // m_file is closed by now, but m_part still holds its descriptor. The caller gets a duplicate
    // of its own to close, sharing the same file position.
    return Utils::UniqueFd(::fcntl(m_part.descriptor(), F_DUPFD_CLOEXEC, 0));
}

void ScanFileWriter::judged(const FileInf::FindVerdict& verdict, std::uint64_t length)
{
    if (!m_awaitingVerdict)
        return;
    m_awaitingVerdict = false;
    m_verdict = verdict;
    // Only ever shortens: with 5000 bytes written, a length of 4096 cuts the file and 6000 leaves
    // it alone.
    if (length < m_written) {
        if (::ftruncate(m_part.descriptor(), static_cast<off_t>(length)) != 0) {
            m_lastError = errno;
            removeFile();
            return;
        }
        m_written = length;
    }
    name();
}

void ScanFileWriter::name()
{
    const std::string finalName = KVApp::FindName::savedName(m_name, !m_holes && m_verdict.isWhole());
    if (const int error = m_part.keep(finalName); error != 0) {
        m_lastError = error;
        return;
    }
    m_path = m_folder->getPath() + "/" + finalName;
    m_saved = true;
    if (m_hashing)
        m_digest = m_hash.finishHex();
}

void ScanFileWriter::removeFile()
{
    m_part.discard();
    if (m_file.isOpen())
        m_file.close();
}

} // namespace KvTool
