#include "scratch/src/ScratchFileWriter.h"

#include "scratch/src/ScratchFileSource.h"
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/Identifier.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace KVApp {

namespace {

constexpr const char* kWriterLogTag = "src/ScratchFileWriter";

} // namespace

ScratchFileWriter::ScratchFileWriter(std::unique_ptr<Files::File> file, OutOfSpaceGate* gate,
                                     ScratchFileSource* source, FindRecord::Find find)
    : m_file(std::move(file)), m_gate(gate), m_source(source), m_find(std::move(find))
{
    if (m_file) {
        m_path = m_file->getPathUtf8();
        // Its room is reserved already; it is opened again when its bytes come.
        if (m_file->isOpen())
            m_file->close();
    }
}

ScratchFileWriter::~ScratchFileWriter()
{
    discard();
    tellDone();
}

void ScratchFileWriter::tellDone()
{
    if (m_toldDone)
        return;
    m_toldDone = true;
    if (m_gate)
        m_gate->writerDone();
}

bool ScratchFileWriter::openForWriting()
{
    if (!m_file)
        return false;
    if (m_file->isOpen())
        return true;
    if (m_unrecorded)
        return false;
    // Opened anew, the file is written from its start; its source hears of it before the
    // first byte.
    if (m_file->open(true)) {
        // No byte goes in before its find's line does: unrecorded, a kill would leave the
        // bytes to be taken for a leftover. The find is let go, and its source ends the scan.
        if (m_source && !m_begun) {
            if (const int error = m_source->findBegun(*m_file, m_find); error != 0) {
                m_unrecorded = true;
                m_file->close();
                return false;
            }
        }
        m_begun = true;
        // Opened after all (the copy's attempt failed, the write's did not): its bytes go in.
        m_openError = 0;
        return true;
    }
    m_openError = m_file->getLastError();
    KV_LOG(kWriterLogTag, Log::kError) << "Could not open the work file " << m_path << " again: " << m_openError;
    return false;
}

std::uint64_t ScratchFileWriter::copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length)
{
    return openForWriting() ? m_file->copyFrom(descriptor, offset, length) : 0;
}

bool ScratchFileWriter::write(const std::uint8_t* data, std::uint32_t length)
{
    if (!openForWriting())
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

void ScratchFileWriter::discard()
{
    if (!m_file)
        return;
    if (m_source) {
        m_source->letGo(std::move(m_file), m_openError);
        return;
    }
    if (m_file->isOpen())
        m_file->close();
    m_file->deleteFile();
    m_file.reset();
}

void ScratchFileWriter::finish()
{
    m_finished = true;
    if (!m_file) {
        tellDone();
        return;
    }
    // Whole now: recorded before anything else, so that a kill at any later moment finds
    // its line with it; before the find is reported, which may be much later. A find whose
    // verdict waits for its check is recorded when the verdict comes.
    if (m_source && !m_verdictPending) {
        FindRecord::Find find = m_find;
        find.doubtful = find.doubtful || m_holes;
        m_source->findWhole(*m_file, find);
    }
    // Identified here, on the writer thread, while its bytes are still in the page cache:
    // the scan thread goes on finding files instead of reading each one back. The file then
    // stays closed (shown and saved by its path), so that found files hold no descriptors
    // however many there are. An empty file was never opened for its bytes.
    identify();
    tellDone();
}

void ScratchFileWriter::identify()
{
    if (m_file->isOpen() || m_file->open(false)) {
        m_fileInfo = FileInf::identifyStream(*m_file);
        // Its bytes start for the disk now, while the scan goes on, rather than all at once
        // when the save makes them durable. A hint: nothing to report.
        Utils::startWriteback(m_file->getDescriptor());
        m_file->close();
    }
}

Utils::UniqueFd ScratchFileWriter::openWritten()
{
    if (!m_file || !m_finished)
        return Utils::UniqueFd();
    return Utils::UniqueFd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

void ScratchFileWriter::judged(const FileInf::FindVerdict& verdict, std::uint64_t length)
{
    if (!m_file || !m_finished)
        return;
    m_verdictPending = false;
    struct stat info {};
    const std::uint64_t size = ::stat(m_path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : length;
    // Recorded at its new length first: a kill before the file is cut leaves its line as
    // begun (at the old length) to keep it, one after finds this line.
    if (m_source) {
        FindRecord::Find find = m_find;
        find.doubtful = !verdict.isWhole() || m_holes;
        find.size = std::min(length, size);
        m_source->findWhole(*m_file, find);
    }
    if (length >= size)
        return;
    if (!m_file->open(true) || !m_file->setSize(length)) {
        KV_LOG(kWriterLogTag, Log::kError) << "Could not cut the work file " << m_path << " to " << length
                                           << " bytes: " << m_file->getLastError();
        if (m_file->isOpen())
            m_file->close();
        return;
    }
    m_file->close();
    identify();
}

std::unique_ptr<FileInf::FileInfo> ScratchFileWriter::takeFileInfo()
{
    return std::move(m_fileInfo);
}

std::unique_ptr<Files::File> ScratchFileWriter::takeFile()
{
    return std::move(m_file);
}

} // namespace KVApp
