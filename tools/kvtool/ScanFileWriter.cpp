#include "ScanFileWriter.h"

#include "core/src/FileSystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace KvTool {

namespace {

bool nameTaken(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}


} // namespace

ScanFileWriter::ScanFileWriter(const std::string& folder, const std::string& name)
    : m_path(folder + "/" + name), m_temporaryPath(folder + "/." + name + ".part"), m_file(m_temporaryPath)
{
}

ScanFileWriter::~ScanFileWriter()
{
    // Neither finished nor discarded (a job dropped when the scan stopped): the file
    // holds nothing trustworthy.
    if (m_created && !m_saved)
        removeFile();
}

bool ScanFileWriter::create(std::uint64_t size)
{
    if (nameTaken(m_path) || nameTaken(m_path + ".partial")) {
        m_lastError = EEXIST;
        return false;
    }
    if (!m_file.createNew()) {
        m_lastError = m_file.getLastError();
        return false;
    }
    m_created = true;
    m_expected = size;
    return true;
}

bool ScanFileWriter::reserve(std::uint64_t end)
{
    if (end <= m_reserved)
        return true;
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
    if (m_hashing || !m_file.isOpen() || length > m_expected - m_written || !reserve(m_written + length))
        return 0;
    const std::uint64_t copied = m_file.copyFrom(descriptor, offset, length);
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
    const std::string finalPath = m_holes ? m_path + ".partial" : m_path;
    if (const int error = Utils::renameNoReplace(m_temporaryPath, finalPath); error != 0) {
        m_lastError = error;
        removeFile();
        return;
    }
    m_path = finalPath;
    m_saved = true;
    if (m_hashing)
        m_digest = m_hash.finishHex();
}

void ScanFileWriter::removeFile()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_created)
        m_file.deleteFile();
    m_created = false;
}

} // namespace KvTool
