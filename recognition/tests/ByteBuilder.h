/*
 * Builds test data by appending to one byte vector, with each writer returning the builder so that
 * calls can be chained. The wider integer writers split their value and end in u8, which keeps the
 * low 8 bits of what it gets. Bit fields share the vector through a fill count, and each byte-wise
 * write resets that count first, so it starts on a new byte.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace KvTest {

// Lays out fixtures front to back: numbers in either byte order, texts, raw bytes and
// bit fields (most significant bit first).
class ByteBuilder {
public:
    ByteBuilder& u8(std::uint32_t v)
    {
        flushBits();
        m_bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    ByteBuilder& be16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    ByteBuilder& be24(std::uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
    ByteBuilder& be32(std::uint32_t v) { return be16(v >> 16).be16(v); }
    ByteBuilder& be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)).be32(static_cast<std::uint32_t>(v)); }
    ByteBuilder& le32(std::uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
    ByteBuilder& doubleBE(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return be64(bits);
    }
    ByteBuilder& text(std::string_view t)
    {
        flushBits();
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        return *this;
    }
    ByteBuilder& bytes(const std::vector<std::uint8_t>& b)
    {
        flushBits();
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& fill(std::size_t count, std::uint8_t value)
    {
        flushBits();
        m_bytes.insert(m_bytes.end(), count, value);
        return *this;
    }
    // count bits of value, most significant first; a following byte write starts on the
    // next byte boundary.
    ByteBuilder& bits(std::uint32_t count, std::uint64_t value)
    {
        // Takes bits from count - 1 down to 0, so count must not exceed 64. A new zero byte is
        // added only when the last is full: bits(3, 5) leaves 0xA0, and bits(5, 1) after it makes
        // 0xA1.
        for (std::uint32_t i = count; i-- > 0;) {
            if (m_bitFill == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> m_bitFill);
            m_bitFill = (m_bitFill + 1) % 8;
        }
        return *this;
    }

    std::size_t size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& get() const { return m_bytes; }
    operator std::vector<std::uint8_t>() const { return m_bytes; }

private:
    // Nothing has to be written out: the partly filled byte is already in the vector with its
    // unused low bits zero.
    void flushBits() { m_bitFill = 0; }

    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_bitFill = 0;
};

} // namespace KvTest
