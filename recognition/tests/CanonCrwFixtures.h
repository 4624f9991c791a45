#pragma once

#include "recognition/tests/MemoryDataView.h"

#include <cstdint>
#include <vector>

namespace KvTest {

// Canon CRW files laid out byte by byte: a 26-byte header, then a heap of records whose
// directory (a 16-bit count and 10-byte entries) and the directory's offset end it.
struct CrwRecord {
    std::uint16_t tag = 0;
    std::vector<std::uint8_t> data;     // stored in the heap
    std::vector<CrwRecord> children;    // a nested heap, when not empty
    bool valueInEntry = false;          // data lies in the entry's size field
    std::uint32_t value = 0;
};

inline CrwRecord crwData(std::uint16_t tag, std::vector<std::uint8_t> data)
{
    CrwRecord r;
    r.tag = tag;
    r.data = std::move(data);
    return r;
}

inline CrwRecord crwHeap(std::uint16_t tag, std::vector<CrwRecord> children)
{
    CrwRecord r;
    r.tag = tag;
    r.children = std::move(children);
    return r;
}

inline CrwRecord crwValue(std::uint16_t tag, std::uint32_t value)
{
    CrwRecord r;
    r.tag = tag;
    r.valueInEntry = true;
    r.value = value;
    return r;
}

inline std::vector<std::uint8_t> crwHeapBytes(const std::vector<CrwRecord>& records)
{
    std::vector<std::uint8_t> heap;
    std::vector<std::uint8_t> entries;
    for (const CrwRecord& r : records) {
        const std::size_t at = entries.size();
        putLE16(entries, at, r.tag);
        if (r.valueInEntry) {
            putLE32(entries, at + 2, r.value);
            putLE32(entries, at + 6, 0);
            continue;
        }
        const std::vector<std::uint8_t> block = r.children.empty() ? r.data : crwHeapBytes(r.children);
        putLE32(entries, at + 2, static_cast<std::uint32_t>(block.size()));
        putLE32(entries, at + 6, static_cast<std::uint32_t>(heap.size()));
        heap.insert(heap.end(), block.begin(), block.end());
    }
    const auto directory = static_cast<std::uint32_t>(heap.size());
    putLE16(heap, heap.size(), static_cast<std::uint16_t>(records.size()));
    heap.insert(heap.end(), entries.begin(), entries.end());
    putLE32(heap, heap.size(), directory);
    return heap;
}

inline std::vector<std::uint8_t> crwFile(const std::vector<CrwRecord>& records)
{
    std::vector<std::uint8_t> file;
    putText(file, 0, "II");
    putLE32(file, 2, 26);
    putText(file, 6, "HEAPCCDR");
    putLE32(file, 14, 0x00010002);
    file.resize(26, 0);
    const std::vector<std::uint8_t> heap = crwHeapBytes(records);
    file.insert(file.end(), heap.begin(), heap.end());
    return file;
}

// The same CRW with count bytes of image data inserted at the start of its root heap:
// the root directory's offset and the positions of its entries whose data lies in the
// heap move with it; nested heaps count from their own start and stay as they are.
inline std::vector<std::uint8_t> crwWithLeadingData(const std::vector<std::uint8_t>& crw, std::uint32_t count,
                                                    std::uint8_t fill)
{
    std::vector<std::uint8_t> out(crw.begin(), crw.begin() + 26);
    out.insert(out.end(), count, fill);
    out.insert(out.end(), crw.begin() + 26, crw.end());
    const std::size_t end = out.size();
    const auto read32 = [&](std::size_t at) {
        return std::uint32_t{out[at]} | std::uint32_t{out[at + 1]} << 8 | std::uint32_t{out[at + 2]} << 16 |
               std::uint32_t{out[at + 3]} << 24;
    };
    const std::uint32_t directory = read32(end - 4) + count;
    putLE32(out, end - 4, directory);
    const std::size_t entries = 26 + directory;
    const std::uint16_t n = static_cast<std::uint16_t>(out[entries] | out[entries + 1] << 8);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = entries + 2 + 10 * i;
        const std::uint16_t tag = static_cast<std::uint16_t>(out[at] | out[at + 1] << 8);
        if ((tag & 0xC000) == 0)
            putLE32(out, at + 6, read32(at + 6) + count);
    }
    return out;
}

// The same CRW without what lies between its root directory and the directory's offset
// (editing programs put other data there; cameras do not).
inline std::vector<std::uint8_t> crwWithoutTrailer(const std::vector<std::uint8_t>& crw)
{
    const std::size_t end = crw.size();
    const std::uint32_t directory = std::uint32_t{crw[end - 4]} | std::uint32_t{crw[end - 3]} << 8 |
                                    std::uint32_t{crw[end - 2]} << 16 | std::uint32_t{crw[end - 1]} << 24;
    const std::size_t entries = 26 + directory;
    const std::size_t count = crw[entries] | crw[entries + 1] << 8;
    std::vector<std::uint8_t> out(crw.begin(), crw.begin() + static_cast<std::ptrdiff_t>(entries + 2 + 10 * count));
    out.insert(out.end(), crw.end() - 4, crw.end());
    return out;
}

// 16-bit values of a shot or sensor block, in order.
inline std::vector<std::uint8_t> crwValues(std::size_t count, std::initializer_list<std::pair<int, std::uint16_t>> set)
{
    std::vector<std::uint8_t> block(2 * count, 0);
    for (const auto& [index, value] : set)
        putLE16(block, 2 * static_cast<std::size_t>(index), value);
    return block;
}

} // namespace KvTest
