#pragma once

#include "core/src/BlockReader.h"
#include "core/src/RandomAccessStreamBlockReader.h"
#include "devices/Linux/src/FileRangeStream.h"
#include "devices/src/ImageFileMap.h"

#include <memory>
#include <vector>

namespace Devices::Linux {

// The block reader an image-file device hands out: the block reader over a byte range of
// a stream, reading through a stream of its own over the device's file, so that readers of
// one image may run on different threads at once. The device's file must outlive it.
//
// The bytes of the image that its copy map lists as not read from the medium (ImageFileMap)
// are unreadable here as they were there: a read that meets any of them fails with
// resIOError, as the medium's own read did, and the image's file is then never offered for
// copies that pass by the reader (getFileSpan).
class ImageBlockReader : public Utils::BlockReader {
public:
    using Unreadable = std::vector<ImageFileMap::ByteRange>;

    ImageBlockReader(const Files::File& file, std::uint64_t fileSize, std::uint32_t optimalBlockCount,
                     std::uint32_t blockSize, std::uint64_t startOffset, std::uint64_t endOffset,
                     std::shared_ptr<const Unreadable> unreadable = nullptr);

    std::uint64_t getBlockCount() override { return m_reader.getBlockCount(); }
    std::uint32_t getBlockSize() override { return m_reader.getBlockSize(); }
    std::uint32_t getOptimalBlockCount() override { return m_reader.getOptimalBlockCount(); }
    Utils::Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override;
    void adviseSequential() override { m_file.adviseSequential(); }
    bool getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length) override;

private:
    const Files::File& m_file;
    FileRangeStream m_stream;
    Utils::RandomAccessStreamBlockReader m_reader;
    std::shared_ptr<const Unreadable> m_unreadable;
};

} // namespace Devices::Linux
