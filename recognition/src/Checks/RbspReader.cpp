/*
 * Serves fixed-width and Golomb reads from one bit-level step, which alone drops escape bytes and
 * detects the end; a returned zero may be missing data, so callers must consult exhausted().
 */
#include "recognition/src/Checks/RbspReader.h"

namespace FileInf {

RbspReader::RbspReader(const std::uint8_t* data, std::size_t size, bool escapes)
    : m_data(data), m_size(size), m_escapes(escapes)
{
}

unsigned RbspReader::bit()
{
    if (m_bit == 0) {
        // An emulation prevention byte follows two zero bytes; it carries no bits.
        if (m_escapes && m_zeros >= 2 && m_byte < m_size && m_data[m_byte] == 3) {
            ++m_byte;
            m_zeros = 0;
        }
        // Tested after the escape is dropped, as that may have been the last byte.
        if (m_byte >= m_size) {
            m_exhausted = true;
            return 0;
        }
        m_zeros = m_data[m_byte] == 0 ? m_zeros + 1 : 0;
    }
    const unsigned value = (m_data[m_byte] >> (7 - m_bit)) & 1u;
    if (++m_bit == 8) {
        m_bit = 0;
        ++m_byte;
    }
    return value;
}

std::uint32_t RbspReader::bits(unsigned count)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count && i < 32; ++i)
        value = value << 1 | bit();
    return value;
}

void RbspReader::skip(unsigned count)
{
    // Goes bit by bit so escapes inside the skipped range are still dropped.
    for (unsigned i = 0; i < count && !m_exhausted; ++i)
        bit();
}

std::uint32_t RbspReader::unsignedGolomb()
{
    unsigned zeros = 0;
    while (bit() == 0) {
        if (m_exhausted || ++zeros > 31) {
            m_exhausted = true;
            return 0;
        }
    }
    if (zeros == 0)
        return 0;
    // Bits 00101 give two zeros, then 01: 3 + 1 = 4.
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
}

std::int32_t RbspReader::signedGolomb()
{
    const std::uint32_t code = unsignedGolomb();
    // Codes stay below 2^32 - 1, so adding 1 cannot wrap; 3 gives 2, 4 gives -2.
    const auto magnitude = static_cast<std::int32_t>((code + 1) / 2);
    return (code & 1u) != 0 ? magnitude : -magnitude;
}

} // namespace FileInf
