/*
 * Holds queued bytes in separately allocated pieces and keeps m_count equal to the sum of their
 * sizes. Bytes enter at the back through append and appendRoom and leave at the front through
 * dropFront, while truncate takes them off the back. A piece can be empty, because truncate may
 * cut one to nothing and keep it, so a walk over the list must cope with size 0. Offsets count
 * from the front of the whole queue and are turned into a piece and a place in it by walking the
 * piece sizes.
 */
#include "core/src/ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Utils {

// One piece of the queue: owned storage with the queued data in [begin, end) of it.
class ByteQueue::Piece {
public:
    explicit Piece(std::size_t capacity)
        : m_storage(capacity ? std::make_unique_for_overwrite<std::uint8_t[]>(capacity) : nullptr),
          m_capacity(capacity)
    {
    }

    std::size_t size() const { return m_end - m_begin; }
    std::size_t capacity() const { return m_capacity; }
    std::uint8_t* data() { return m_storage.get() + m_begin; }
    const std::uint8_t* data() const { return m_storage.get() + m_begin; }

    // Exactly n bytes of storage when the capacity is below n; the data moves to its start.
    void reserve(std::size_t n)
    {
        if (m_capacity >= n)
            return;
        auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        const std::size_t held = size();
        if (held)
            std::memcpy(storage.get(), data(), held);
        m_storage = std::move(storage);
        m_capacity = n;
        m_begin = 0;
        m_end = held;
    }

    // n bytes of room at the data end, which become part of the data.
    std::uint8_t* append(std::size_t n)
    {
        // Dropped front bytes count as room: with capacity 4096, data at 4000 to 4090 and n = 100,
        // the piece is compacted and not grown.
        if (m_capacity - m_end < n) {
            if (m_capacity - size() < n)
                grow(size() + n);
            else
                compact();
        }
        std::uint8_t* room = m_storage.get() + m_end;
        m_end += n;
        return room;
    }

    // cutTo and dropFront do not check n, so callers keep it within size(); the capacity stays as
    // it is.
    void cutTo(std::size_t n) { m_end = m_begin + n; }
    void dropFront(std::size_t n) { m_begin += n; }

private:
    // Reserves the first of capacity x 4, x 16, ... (from 4096 when empty) that holds n.
    void grow(std::size_t n)
    {
        std::size_t target = m_capacity ? m_capacity : kPieceSize;
        while (target < n) {
            if (target > SIZE_MAX / 4) {
                target = n;
                break;
            }
            target *= 4;
        }
        reserve(target);
    }

    void compact()
    {
        const std::size_t held = size();
        if (m_begin != 0 && held)
            std::memmove(m_storage.get(), data(), held);
        m_begin = 0;
        m_end = held;
    }

    std::unique_ptr<std::uint8_t[]> m_storage;
    std::size_t m_capacity;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

ByteQueue::ByteQueue() = default;
ByteQueue::~ByteQueue() = default;

ByteQueue::Piece& ByteQueue::addPiece(std::size_t capacity)
{
    m_pieces.push_back(std::make_unique<Piece>(capacity));
    return *m_pieces.back();
}

void ByteQueue::append(const std::uint8_t* first, const std::uint8_t* last)
{
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0)
        return;
    // The piece is filled before it joins the list, so a failed allocation leaves the queue
    // unchanged.
    auto piece = std::make_unique<Piece>(n);
    std::memcpy(piece->append(n), first, n);
    m_pieces.push_back(std::move(piece));
    m_count += n;
}

std::uint8_t* ByteQueue::appendRoom(std::size_t n)
{
    if (n == 0)
        return nullptr;
    Piece* target = nullptr;
    if (!m_pieces.empty()) {
        Piece& last = *m_pieces.back();
        if (last.capacity() - last.size() >= n) {
            target = &last;
        } else if (n <= kPieceSize && last.size() <= kPieceSize - n) {
            // A small piece, such as an exact-size one from append, is enlarged to 4096 bytes: 100
            // bytes held and n = 50 then share one piece instead of taking two.
            last.reserve(kPieceSize);
            target = &last;
        }
    }
    if (!target)
        target = &addPiece(std::max(kPieceSize, n));
    std::uint8_t* room = target->append(n);
    m_count += n;
    return room;
}

void ByteQueue::truncate(std::uint64_t n)
{
    if (n >= m_count)
        return;
    // Finds the piece that holds byte n, the first one to go; n is below m_count, so the walk ends
    // inside the list. With pieces of 10 and 20 bytes, n = 10 stops at the second and cuts it to
    // 0, and that empty piece stays for appendRoom to reuse.
    std::uint64_t start = 0;
    std::size_t index = 0;
    while (start + m_pieces[index]->size() <= n) {
        start += m_pieces[index]->size();
        ++index;
    }
    m_pieces[index]->cutTo(static_cast<std::size_t>(n - start));
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1, m_pieces.end());
    m_count = n;
}

const std::uint8_t* ByteQueue::peek(std::uint64_t offset, std::size_t n)
{
    if (n == 0 || offset > m_count || n > m_count - offset)
        return nullptr;
    std::size_t index = 0;
    while (offset >= m_pieces[index]->size()) {
        offset -= m_pieces[index]->size();
        ++index;
    }
    Piece& piece = *m_pieces[index];
    const std::size_t within = static_cast<std::size_t>(offset);
    const std::size_t needed = within + n;
    // For pieces of 10 and 20 bytes and peek(5, 10), the first must hold 15, so it gets 60 bytes
    // of storage and takes in the second whole, which makes 30. The spare room lets later merges
    // do without a new allocation.
    if (piece.size() < needed) {
        if (piece.capacity() < needed)
            piece.reserve(needed > SIZE_MAX / 4 ? needed : needed * 4);
        auto next = m_pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1;
        while (piece.size() < needed) {
            const Piece& source = **next;
            const std::size_t moved = source.size();
            if (moved)
                std::memcpy(piece.append(moved), source.data(), moved);
            // The source goes only after its bytes are copied. erase moves the owning pointers and
            // not the pieces, so the reference piece stays valid, and m_count does not change.
            next = m_pieces.erase(next);
        }
    }
    return piece.data() + within;
}

void ByteQueue::dropFront(std::uint64_t n)
{
    if (n >= m_count) {
        clear();
        return;
    }
    // Leading empty pieces go here too, even for n = 0. n stays below m_count, so the loop meets a
    // piece larger than n before the list runs out.
    while (m_pieces.front()->size() <= n) {
        n -= m_pieces.front()->size();
        m_count -= m_pieces.front()->size();
        m_pieces.pop_front();
    }
    m_pieces.front()->dropFront(static_cast<std::size_t>(n));
    m_count -= n;
}

void ByteQueue::clear()
{
    m_pieces.clear();
    m_count = 0;
}

std::size_t ByteQueue::copy(std::uint64_t offset, std::uint8_t* destination, std::size_t n) const
{
    if (offset >= m_count)
        return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_count - offset));
    std::size_t copied = 0;
    for (const auto& piece : m_pieces) {
        if (copied == n)
            break;
        const std::size_t size = piece->size();
        if (offset >= size) {
            offset -= size;
            continue;
        }
        const std::size_t within = static_cast<std::size_t>(offset);
        const std::size_t take = std::min(size - within, n - copied);
        std::memcpy(destination + copied, piece->data() + within, take);
        copied += take;
        // Only the first piece read from can start in its middle; later ones are read from their
        // beginning.
        offset = 0;
    }
    return copied;
}

std::uint64_t ByteQueue::findFirstOf(std::string_view set, std::uint64_t from) const
{
    if (set.empty() || from >= m_count)
        return kNotFound;
    std::uint64_t start = 0;
    for (const auto& piece : m_pieces) {
        const std::size_t size = piece->size();
        if (from < start + size) {
            const std::uint8_t* bytes = piece->data();
            for (std::size_t i = static_cast<std::size_t>(from - start); i < size; ++i) {
                if (set.find(static_cast<char>(bytes[i])) != std::string_view::npos)
                    return start + i;
            }
            // The search goes on at the first byte of the next piece.
            from = start + size;
        }
        start += size;
    }
    return kNotFound;
}

std::span<const std::uint8_t> ByteQueue::front() const
{
    for (const auto& piece : m_pieces) {
        if (piece->size())
            return {piece->data(), piece->size()};
    }
    return {};
}

std::size_t ByteQueue::getPieceCapacity(std::size_t index) const
{
    return index < m_pieces.size() ? m_pieces[index]->capacity() : 0;
}

} // namespace Utils
