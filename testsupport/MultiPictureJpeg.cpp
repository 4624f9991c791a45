/*
 * Builds a JPEG that carries a second picture: the primary up to the end of its application
 * segments, a new APP2 segment with the index, the rest of the primary, then the preview. The
 * constants fix the index's size beforehand, because the index has to state sizes and offsets that
 * include its own segment. multiPictureLayout finds the same places again from the primary alone,
 * so it must be given the primary that the file was built from.
 */
#include "testsupport/MultiPictureJpeg.h"

#include <cstddef>

namespace KvTest {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTags = 3;
constexpr std::size_t kDirectory = 8;
// The entry list follows the byte-order header, the tag count, three 12-byte tags and the
// next-directory offset: 8 + 2 + 36 + 4 = 50. Two 16-byte entries make the index 82 bytes and the
// whole segment 90.
constexpr std::size_t kEntriesAt = kDirectory + 2 + 12 * kTags + 4;
constexpr std::size_t kIndexBytes = kEntriesAt + 2 * 16;
constexpr std::size_t kSegmentBytes = 4 + 4 + kIndexBytes; // marker, length, "MPF\0", index

// Past SOI and the application segments that lead the picture.
std::size_t afterApplicationSegments(const Bytes& jpeg)
{
    // Starts behind the two SOI bytes. A segment's length counts its own two bytes but not the
    // marker, hence the extra 2: FF E0 00 10 moves from 2 to 20.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF)
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    return at;
}

class Writer {
public:
    explicit Writer(bool bigEndian) : m_big(bigEndian) {}
    void put(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = m_big ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void text(const char* t, std::size_t n) { bytes.insert(bytes.end(), t, t + n); }
    Bytes bytes;

private:
    bool m_big;
};

} // namespace

MultiPictureLayout multiPictureLayout(const Bytes& primary)
{
    const std::size_t at = afterApplicationSegments(primary);
    return {at + 8, at + 8 + kEntriesAt, at + 8 + kDirectory + 2 + 2 * 12};
}

Bytes multiPictureJpeg(const Bytes& primary, const Bytes& preview, bool bigEndian)
{
    const std::size_t at = afterApplicationSegments(primary);
    const std::size_t header = at + 8;
    const auto firstSize = static_cast<std::uint32_t>(primary.size() + kSegmentBytes);
    Writer index(bigEndian);
    index.text(bigEndian ? "MM\0*" : "II*\0", 4);
    index.put(kDirectory, 4);
    index.put(kTags, 2);
    index.put(0xB000, 2); // version
    index.put(7, 2);
    index.put(4, 4);
    index.text("0100", 4);
    index.put(0xB001, 2); // number of images
    index.put(4, 2);
    index.put(1, 4);
    index.put(2, 4);
    index.put(0xB002, 2); // MP Entry
    index.put(7, 2);
    index.put(32, 4);
    index.put(kEntriesAt, 4);
    index.put(0, 4);          // no next directory
    index.put(0x20030000, 4); // representative, baseline primary
    index.put(firstSize, 4);
    index.put(0, 4);
    index.put(0, 4);
    index.put(0x00010001, 4); // large thumbnail
    index.put(static_cast<std::uint32_t>(preview.size()), 4);
    // Counted from the byte-order mark, not from the file's start. For a primary of 1000 bytes
    // whose segments end at 20, the mark is at 28 and the preview at 1090, so 1062 is stored.
    index.put(static_cast<std::uint32_t>(firstSize - header), 4);
    index.put(0, 4);

    Bytes file(primary.begin(), primary.begin() + static_cast<std::ptrdiff_t>(at));
    // The length leaves out the marker, so it is 88, and it is written high byte first whatever
    // byte order the index uses.
    const std::size_t length = kSegmentBytes - 2;
    file.insert(file.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    file.insert(file.end(), {'M', 'P', 'F', 0});
    file.insert(file.end(), index.bytes.begin(), index.bytes.end());
    file.insert(file.end(), primary.begin() + static_cast<std::ptrdiff_t>(at), primary.end());
    file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

} // namespace KvTest
