#include "ScanFileWriter.h"

#include <cerrno>
#include <utility>

namespace KvTool {

ScanFileWriter::ScanFileWriter(std::string path) : m_path(std::move(path)), m_file(m_path) {}

ScanFileWriter::~ScanFileWriter()
{
    // Neither finished nor discarded (a job dropped when the scan stopped): the file
    // holds nothing trustworthy.
    if (m_created && !m_saved && m_file.isOpen())
        removeFile();
}

bool ScanFileWriter::create(std::uint64_t size)
{
    if (!m_file.createNew()) {
        m_lastError = m_file.getLastError();
        return false;
    }
    m_created = true;
    m_expected = size;
    if (size != 0 && !m_file.allocate(size)) {
        m_lastError = m_file.getLastError();
        removeFile();
        return false;
    }
    return true;
}

bool ScanFileWriter::write(const std::uint8_t* data, std::uint32_t length)
{
    if (!m_file.isOpen() || length > m_expected - m_written)
        return false;
    if (m_file.write(data, length) != length) {
        m_lastError = m_file.getLastError();
        return false;
    }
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
        m_file.deleteFile();
        return;
    }
    m_saved = true;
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
