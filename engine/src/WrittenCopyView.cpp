#include "engine/src/WrittenCopyView.h"

#include <unistd.h>

#include <cerrno>

namespace KV {

WrittenCopyView::WrittenCopyView(std::shared_ptr<const Utils::UniqueFd> file, std::uint64_t length)
    : m_file(std::move(file)), m_length(length)
{
}

const std::uint8_t* WrittenCopyView::getData(std::uint64_t offset, std::uint32_t size)
{
    if (size == 0 || size > kChunk || offset > m_length || size > m_length - offset || !m_file || !m_file->valid())
        return nullptr;
    if (offset >= m_windowStart && offset + size <= m_windowStart + m_windowBytes)
        return m_window.get() + (offset - m_windowStart);
    if (!m_window)
        m_window = std::make_unique<std::uint8_t[]>(2 * kChunk);
    // From the chunk that holds the offset: two chunks hold any run of up to one.
    const std::uint64_t start = alignToChunk(offset);
    const std::uint64_t want = std::min<std::uint64_t>(2 * kChunk, m_length - start);
    std::uint64_t got = 0;
    while (got < want) {
        const ssize_t read = ::pread(m_file->get(), m_window.get() + got, static_cast<std::size_t>(want - got),
                                     static_cast<off_t>(start + got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::uint64_t>(read);
    }
    m_windowStart = start;
    m_windowBytes = got;
    if (offset + size > start + got)
        return nullptr;
    return m_window.get() + (offset - start);
}

} // namespace KV
