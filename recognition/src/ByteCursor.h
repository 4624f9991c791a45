#pragma once

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/DataView.h"

#include <cstdint>

namespace FileInf {

// A read position inside [begin, end) of a view, for walking a file's structures. Every
// read and every move is checked against the end before the view is asked: a cursor never
// reads a byte at or past its end, whatever the view would serve there (a subset view
// serves its parent's bytes, which belong to the next file). A read or move that would
// leave the range throws Utils::DataAccessError, like a typed read of missing bytes.
//
// Bounds are written as subtractions (n > end - position), never as position + n, so a
// length taken from a file cannot wrap them. The cursor does not own the view; pointers it
// hands out live as long as the view's getData answers do (until the next read).
class ByteCursor {
public:
    ByteCursor(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
        : m_view(view), m_begin(begin), m_end(end < begin ? begin : end), m_position(begin)
    {
    }

    // The whole extent of the view.
    explicit ByteCursor(Utils::DataView& view) : ByteCursor(view, 0, view.getExtent()) {}

    std::uint64_t position() const { return m_position; }
    std::uint64_t begin() const { return m_begin; }
    std::uint64_t end() const { return m_end; }
    std::uint64_t remaining() const { return m_end - m_position; }
    bool atEnd() const { return m_position == m_end; }
    // Whether n more bytes lie before the end.
    bool has(std::uint64_t n) const { return n <= m_end - m_position; }

    // n bytes at the position, without moving; throws past the end or when the view has
    // no such bytes.
    const std::uint8_t* peek(std::uint32_t n) { return bytesAt(m_position, n); }
    // n bytes at `offset` bytes past the position, without moving.
    const std::uint8_t* peekAt(std::uint64_t offset, std::uint32_t n)
    {
        if (offset > m_end - m_position)
            throw Utils::DataAccessError(m_position, n);
        return bytesAt(m_position + offset, n);
    }

    // n bytes at the position; the position moves past them.
    const std::uint8_t* take(std::uint32_t n)
    {
        const std::uint8_t* data = bytesAt(m_position, n);
        m_position += n;
        return data;
    }

    std::uint8_t u8() { return *take(1); }
    std::uint16_t be16() { return Utils::readBigEndian16(take(2)); }
    std::uint16_t le16() { return Utils::readLittleEndian16(take(2)); }
    std::uint32_t be32() { return Utils::readBigEndian32(take(4)); }
    std::uint32_t le32() { return Utils::readLittleEndian32(take(4)); }

    // Moves n bytes on; throws when that passes the end (the position is then unchanged).
    void skip(std::uint64_t n)
    {
        if (n > m_end - m_position)
            throw Utils::DataAccessError(m_position, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n));
        m_position += n;
    }

    // Moves to an absolute offset of the view inside [begin, end]; throws outside it.
    void seek(std::uint64_t offset)
    {
        if (offset < m_begin || offset > m_end)
            throw Utils::DataAccessError(offset, 0);
        m_position = offset;
    }

    // A cursor over the next n bytes, which must lie before the end; this cursor moves
    // past them.
    ByteCursor split(std::uint64_t n)
    {
        const std::uint64_t start = m_position;
        skip(n);
        return ByteCursor(m_view, start, m_position);
    }

private:
    const std::uint8_t* bytesAt(std::uint64_t offset, std::uint32_t n)
    {
        if (offset > m_end || n > m_end - offset)
            throw Utils::DataAccessError(offset, n);
        return m_view.requireBytes(offset, n);
    }

    Utils::DataView& m_view;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::uint64_t m_position;
};

} // namespace FileInf
