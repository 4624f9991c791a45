#include "devices/Linux/src/ImageBlockReader.h"

namespace Devices::Linux {

ImageBlockReader::ImageBlockReader(const Files::File& file, std::uint64_t fileSize, std::uint32_t optimalBlockCount,
                                   std::uint32_t blockSize, std::uint64_t startOffset, std::uint64_t endOffset)
    : m_file(file), m_stream(file, fileSize), m_reader(m_stream, optimalBlockCount, blockSize, startOffset, endOffset)
{
}

} // namespace Devices::Linux
