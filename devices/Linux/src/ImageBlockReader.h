#pragma once

#include "core/src/BlockReader.h"
#include "core/src/RandomAccessStreamBlockReader.h"
#include "devices/Linux/src/FileRangeStream.h"

namespace Devices::Linux {

// The block reader an image-file device hands out: the block reader over a byte range of
// a stream, reading through a stream of its own over the device's file, so that readers of
// one image may run on different threads at once. The device's file must outlive it.
class ImageBlockReader : public Utils::BlockReader {
public:
    ImageBlockReader(const Files::File& file, std::uint64_t fileSize, std::uint32_t optimalBlockCount,
                     std::uint32_t blockSize, std::uint64_t startOffset, std::uint64_t endOffset);

    std::uint64_t getBlockCount() override { return m_reader.getBlockCount(); }
    std::uint32_t getBlockSize() override { return m_reader.getBlockSize(); }
    std::uint32_t getOptimalBlockCount() override { return m_reader.getOptimalBlockCount(); }
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override
    {
        return m_reader.readBlocks(first, count, buffer);
    }
    void adviseSequential() override { m_file.adviseSequential(); }
    bool getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length) override
    {
        if (!m_file.isOpen())
            return false;
        descriptor = m_file.getDescriptor();
        offset = m_reader.getStartOffset();
        length = m_reader.getLength();
        return true;
    }

private:
    const Files::File& m_file;
    FileRangeStream m_stream;
    Utils::RandomAccessStreamBlockReader m_reader;
};

} // namespace Devices::Linux
