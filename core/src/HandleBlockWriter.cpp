/*
 * Turns a block range into a byte count and offset, then writes it in as many passes as the system
 * needs. The range is checked before the first write, so a refused request leaves the device
 * untouched.
 */
#include "core/src/HandleBlockWriter.h"

#include "core/src/BlockTransfer.h"
#include "core/src/ErrorMap.h"

#include <unistd.h>

#include <cerrno>

namespace Utils {

HandleBlockWriter::HandleBlockWriter(int handle, std::uint32_t blockSize, std::uint64_t blockCount,
                                     std::uint32_t optimalBlockCount)
    : m_handle(handle), m_blockSize(blockSize), m_blockCount(blockCount), m_optimalBlockCount(optimalBlockCount)
{
}

HandleBlockWriter::~HandleBlockWriter()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

Result HandleBlockWriter::writeBlocks(std::uint64_t first, std::uint32_t count, const void* buffer)
{
    BlockTransfer transfer;
    const Result checked = checkBlockTransfer(first, count, m_blockSize, m_blockCount, transfer);
    if (checked != resOK)
        return checked;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    // pwrite may take fewer bytes than asked, so each pass resumes at done: after 4096 of 65536
    // bytes, the next asks for 61440 at offset + 4096. Blocks written before a failure stay
    // written.
    while (done < transfer.bytes) {
        const ssize_t n = ::pwrite(m_handle, in + done, transfer.bytes - done,
                                   static_cast<off_t>(transfer.offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrorMap::mapOSError(errno);
        }
        if (n == 0)
            return resIncompleteIO;
        done += static_cast<std::uint32_t>(n);
    }
    return resOK;
}

} // namespace Utils
