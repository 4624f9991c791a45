#pragma once

#include <cstddef>
#include <cstdint>

namespace FileInf {

// Reads a coded header's fields bit by bit, most significant bit first: fixed-width
// values and the exponential-Golomb codes of H.264 and HEVC headers. With escapes on, the
// bytes are a NAL unit's payload, whose emulation prevention bytes (the 03 of 00 00 03)
// are skipped as the standards say; without, they are read as they stand (an MPEG-4 Visual
// header). Reading past the end yields zeros and marks the reader exhausted: a header
// that needs more bytes than it has is not believed.
class RbspReader {
public:
    RbspReader(const std::uint8_t* data, std::size_t size, bool escapes);

    // count from 0 to 32.
    std::uint32_t bits(unsigned count);
    bool flag() { return bits(1) != 0; }
    void skip(unsigned count);
    // ue(v): at most 32 leading zeros; a longer prefix marks the reader exhausted.
    std::uint32_t unsignedGolomb();
    std::int32_t signedGolomb();
    bool exhausted() const { return m_exhausted; }

private:
    unsigned bit();

    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_escapes;
    std::size_t m_byte = 0;
    unsigned m_bit = 0;   // of the current byte, from its most significant
    unsigned m_zeros = 0; // zero bytes just read, for the escapes
    bool m_exhausted = false;
};

} // namespace FileInf
