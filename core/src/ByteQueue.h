#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

namespace Utils {

// A first-in first-out queue of bytes kept as a list of pieces, so that appending never
// moves what is already queued. Producers append copies or take room at the end and fill
// it; consumers look at bytes (peek, copy, findFirstOf) and drop them from the front.
// Counts are 64-bit. One thread uses a queue at a time. Allocation failure throws
// std::bad_alloc and leaves the queue as it was.
class ByteQueue {
public:
    static constexpr std::size_t kPieceSize = 4096;
    static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

    ByteQueue();
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Queues a copy of [first, last) as a piece of its own. An empty range adds nothing.
    void append(const std::uint8_t* first, const std::uint8_t* last);

    // n bytes of room at the end; they count as queued at once and the caller fills them
    // (truncate gives back what it did not fill). The pointer stays valid until the next
    // change of the queue. n = 0 gives null and changes nothing.
    std::uint8_t* appendRoom(std::size_t n);

    // Keeps only the first n bytes; nothing happens when n is at least the count.
    void truncate(std::uint64_t n);

    std::uint64_t getSize() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // n contiguous bytes from offset, or null when n is 0 or the range runs past the
    // count. Bytes spread over several pieces are first merged into the piece holding
    // offset, so peeking far ranges costs a copy; the pointer stays valid until the next
    // change of the queue.
    const std::uint8_t* peek(std::uint64_t offset, std::size_t n);

    // Removes the first n bytes (all of them when n is at least the count).
    void dropFront(std::uint64_t n);

    void clear();

    // Copies up to n bytes starting at offset into destination without merging pieces;
    // returns the number copied (0 when offset is at or past the count).
    std::size_t copy(std::uint64_t offset, std::uint8_t* destination, std::size_t n) const;

    // The offset of the first byte at or after from that is one of the bytes in set, or
    // kNotFound.
    std::uint64_t findFirstOf(std::string_view set, std::uint64_t from = 0) const;

    // The bytes of the first non-empty piece: a contiguous front part of the queue,
    // empty when the queue is.
    std::span<const std::uint8_t> front() const;

    // Piece layout, for diagnostics and tests.
    std::size_t getPieceCount() const { return m_pieces.size(); }
    std::size_t getPieceCapacity(std::size_t index) const;

private:
    class Piece;

    Piece& addPiece(std::size_t capacity);

    std::uint64_t m_count = 0;
    std::deque<std::unique_ptr<Piece>> m_pieces;
};

} // namespace Utils
