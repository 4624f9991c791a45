#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace KvTool {

// A stream buffer that writes what an std::ostream puts into it to an open file
// descriptor (not owned), a buffer full at a time, so that a long text (a manifest of a
// line per file) is never held whole in memory. The first write error is kept; nothing is
// written after it.
class DescriptorOutBuffer : public std::streambuf {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    explicit DescriptorOutBuffer(int fd);
    DescriptorOutBuffer(const DescriptorOutBuffer&) = delete;
    DescriptorOutBuffer& operator=(const DescriptorOutBuffer&) = delete;

    // Writes what is still buffered: 0, or the errno of the first write that failed.
    int finish();
    int getError() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Writes the buffered bytes and empties the buffer; false once a write failed.
    bool drain();

    int m_fd;
    int m_error = 0;
    std::vector<char> m_buffer;
};

} // namespace KvTool
