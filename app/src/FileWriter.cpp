#include "app/src/FileWriter.h"

#include "core/src/File.h"

#include <cerrno>

namespace KVApp {

FileWriter::FileWriter(std::unique_ptr<Files::File> file, OutOfSpaceGate* gate)
    : m_file(std::move(file)), m_gate(gate)
{
    if (m_file) {
        m_path = m_file->getPathUtf8();
        m_file->seek(0, Utils::RandomAccessStream::seekBegin);
    }
}

FileWriter::~FileWriter()
{
    discard();
}

std::uint64_t FileWriter::copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length)
{
    return m_file ? m_file->copyFrom(descriptor, offset, length) : 0;
}

bool FileWriter::write(const std::uint8_t* data, std::uint32_t length)
{
    if (!m_file)
        return false;
    while (length > 0) {
        const std::uint32_t written = m_file->write(data, length);
        data += written;
        length -= written;
        if (length == 0)
            break;
        const int error = m_file->getLastError();
        if (error != ENOSPC && error != EDQUOT)
            return false;
        // Out of room: the scan halts until the user has made space and resumes; the rest
        // of the piece is then written where it stopped.
        if (!m_gate || !m_gate->waitOutOfSpace())
            return false;
    }
    return true;
}

void FileWriter::discard()
{
    if (!m_file)
        return;
    m_file->close();
    m_file->deleteFile();
    m_file.reset();
}

void FileWriter::finish()
{
}

std::unique_ptr<Files::File> FileWriter::takeFile()
{
    return std::move(m_file);
}

} // namespace KVApp
