#pragma once

#include "core/src/File.h"
#include "core/src/RandomAccessStream.h"

#include <cstdint>

namespace Devices::Linux {

// A read-only stream with a position of its own over a file shared with other streams.
// Reads are positioned reads of the shared file, so streams over one file may be used
// from different threads at once. The file must stay open while the stream lives.
class FileRangeStream : public Utils::RandomAccessStream {
public:
    // size: what getSize answers (the file's size when the stream was made).
    FileRangeStream(const Files::File& file, std::uint64_t size);

    std::uint32_t read(void* buffer, std::uint32_t count) override;
    // Refused: image files are never written through the device layer (EBADF).
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    bool isWritable() override { return false; }

    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override { return m_size; }
    std::uint64_t seek(std::int64_t offset, int origin) override;
    bool setSize(std::uint64_t size) override;
    int getLastError() const override { return m_lastError; }

private:
    const Files::File& m_file;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    int m_lastError = 0;
};

} // namespace Devices::Linux
