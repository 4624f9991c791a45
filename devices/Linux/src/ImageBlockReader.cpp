#include "devices/Linux/src/ImageBlockReader.h"

namespace Devices::Linux {

ImageBlockReader::ImageBlockReader(const Files::File& file, std::uint64_t fileSize, std::uint32_t optimalBlockCount,
                                   std::uint32_t blockSize, std::uint64_t startOffset, std::uint64_t endOffset,
                                   std::shared_ptr<const Unreadable> unreadable)
    : m_file(file),
      m_stream(file, fileSize),
      m_reader(m_stream, optimalBlockCount, blockSize, startOffset, endOffset),
      m_unreadable(unreadable && !unreadable->empty() ? std::move(unreadable) : nullptr)
{
}

Utils::Result ImageBlockReader::readBlocks(std::uint64_t first, std::uint32_t count, void* buffer)
{
    // Out of range is the inner reader's answer; within it, the blocks' bytes in the file.
    const std::uint64_t blocks = m_reader.getBlockCount();
    if (m_unreadable && first < blocks && count <= blocks - first) {
        const std::uint64_t blockSize = m_reader.getBlockSize();
        const std::uint64_t begin = m_reader.getStartOffset() + first * blockSize;
        const std::uint64_t end = begin + count * blockSize;
        if (ImageFileMap::touches(*m_unreadable, begin, end))
            return Utils::resIOError;
    }
    return m_reader.readBlocks(first, count, buffer);
}

bool ImageBlockReader::getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length)
{
    // A copy from the file itself would pass over the bytes the medium never gave.
    if (!m_file.isOpen() || m_unreadable)
        return false;
    descriptor = m_file.getDescriptor();
    offset = m_reader.getStartOffset();
    length = m_reader.getLength();
    return true;
}

} // namespace Devices::Linux
