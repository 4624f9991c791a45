/*
 * Collects stream output in a fixed buffer and passes it to a descriptor when full, on flush or at
 * finish(), which the owner must call to write the rest.
 */
#include "DescriptorOutBuffer.h"

#include "core/src/FileSystemUtils.h"

namespace KvTool {

DescriptorOutBuffer::DescriptorOutBuffer(int fd) : m_fd(fd), m_buffer(kBufferBytes)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

bool DescriptorOutBuffer::drain()
{
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    if (size != 0 && m_error == 0)
        m_error = Utils::writeAll(m_fd, pbase(), size);
    // The buffer is emptied after a failure too; the kept m_error makes later drains report it
    // without writing.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_error == 0;
}

DescriptorOutBuffer::int_type DescriptorOutBuffer::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorOutBuffer::sync()
{
    return drain() ? 0 : -1;
}

int DescriptorOutBuffer::finish()
{
    drain();
    return m_error;
}

} // namespace KvTool
