#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KvTool {

// SHA-256 (FIPS 180-4), for the checksums `kvtool oem dump` prints beside blobs.
class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t length);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string finishHex();

    static std::string hex(const void* data, std::size_t length);

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

} // namespace KvTool
