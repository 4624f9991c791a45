#include "core/src/HandleBlockReader.h"

#include "core/src/BlockTransfer.h"
#include "core/src/ErrorMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Utils {

HandleBlockReader::HandleBlockReader(int handle, std::uint32_t blockSize, std::uint64_t blockCount,
                                     std::uint32_t optimalBlockCount)
    : m_handle(handle), m_blockSize(blockSize), m_blockCount(blockCount), m_optimalBlockCount(optimalBlockCount)
{
}

HandleBlockReader::~HandleBlockReader()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

Result HandleBlockReader::readBlocks(std::uint64_t first, std::uint32_t count, void* buffer)
{
    BlockTransfer transfer;
    const Result checked = checkBlockTransfer(first, count, m_blockSize, m_blockCount, transfer);
    if (checked != resOK)
        return checked;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    // pread may deliver less than asked (signals, large requests); continue until the
    // request is complete. A return of 0 means the device ended early: an error, since
    // the block count promised those bytes.
    while (done < transfer.bytes) {
        const ssize_t n = ::pread(m_handle, out + done, transfer.bytes - done,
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

void HandleBlockReader::adviseSequential()
{
    if (m_handle >= 0)
        ::posix_fadvise(m_handle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace Utils
