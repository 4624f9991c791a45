/*
 * Works out a picture's format and size from its structure alone, without decoding pixels. Both
 * public functions wrap their input in a ByteSource; readFrom then compares the leading bytes with
 * the signatures and hands over to one reader per format. The readers use offsets found in the
 * data directly, because ByteSource checks each of them against the size. A read that fails inside
 * a reader ends in an answer that names the format but has known set to false. The file window is
 * the only cached state and lives for a single call.
 */
#include "app/src/Images/ImageDimensions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Image {

namespace {

// Random access to the picture's bytes: a buffer, or a file read through a window.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // The descriptor stays the caller's to close. If the end cannot be found the size is 0, and
    // every read of at least one byte fails.
    explicit ByteSource(int fd) : m_fd(fd)
    {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        m_size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }

    std::uint64_t size() const { return m_size; }

    // False when the bytes are not all there.
    bool read(std::uint64_t offset, void* out, std::size_t length)
    {
        // Comparing with the remaining length, not with offset + length, keeps a huge offset from
        // wrapping around.
        if (offset > m_size || length > m_size - offset)
            return false;
        // Nothing to copy (an empty buffer's pointer may be null).
        if (length == 0)
            return true;
        if (m_data) {
            std::memcpy(out, m_data + offset, length);
            return true;
        }
        // The window is refilled from the wanted offset onward, so a forward walk over small
        // fields is served from memory until it leaves the 64 KiB.
        if (offset < m_windowStart || offset + length > m_windowStart + m_window.size()) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_size - offset));
            if (wanted < length)
                return false;
            m_window.resize(wanted);
            const ssize_t got = ::pread(m_fd, m_window.data(), wanted, static_cast<off_t>(offset));
            // A short read is good enough as long as it covers the request. On failure the window
            // is emptied, so that no later read is answered from bytes that never arrived.
            if (got < 0 || static_cast<std::size_t>(got) < length) {
                m_window.clear();
                return false;
            }
            // Cut to what arrived, since the tail behind it holds no file bytes.
            m_window.resize(static_cast<std::size_t>(got));
            m_windowStart = offset;
        }
        std::memcpy(out, m_window.data() + (offset - m_windowStart), length);
        return true;
    }

    bool u8(std::uint64_t offset, std::uint32_t& value)
    {
        std::uint8_t b = 0;
        if (!read(offset, &b, 1))
            return false;
        value = b;
        return true;
    }
    bool u16(std::uint64_t offset, bool bigEndian, std::uint32_t& value)
    {
        std::uint8_t b[2];
        if (!read(offset, b, 2))
            return false;
        // The bytes 01 02 give 258 big-endian and 513 little-endian.
        value = bigEndian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
        return true;
    }
    bool u32(std::uint64_t offset, bool bigEndian, std::uint32_t& value)
    {
        std::uint8_t b[4];
        if (!read(offset, b, 4))
            return false;
        value = bigEndian ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                          : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    const std::uint8_t* m_data = nullptr;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowStart = 0;
};

PictureDimensions known(EPictureFormat format, std::uint32_t width, std::uint32_t height)
{
    return PictureDimensions{format, width, height, true};
}

// Walks the marker segments behind the two start bytes until a frame header gives the size. In FF
// D8 FF E0 00 10 the marker is read at 2 and 3 and the length 16 at 4, so the next marker is
// expected at 20.
PictureDimensions readJpeg(ByteSource& source)
{
    std::uint64_t offset = 2;
    // Every step moves on by at least two bytes, and there are at most so many segments.
    for (int segments = 0; segments < 100000; ++segments) {
        std::uint32_t mark = 0, marker = 0;
        if (!source.u8(offset, mark) || mark != 0xFF)
            break;
        ++offset;
        // Any number of FF fill bytes may precede the marker code. The loop also ends when the
        // data does, so the code is read again below to tell the two cases apart.
        while (source.u8(offset, marker) && marker == 0xFF)
            ++offset;
        if (!source.u8(offset, marker))
            break;
        ++offset;
        // These markers have no length field; the next marker follows directly.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // The picture's end or the start of its scan data: no frame header came before it, so the
        // size stays unknown.
        if (marker == 0xD9 || marker == 0xDA)
            break;
        std::uint32_t length = 0;
        if (!source.u16(offset, true, length) || length < 2)
            break;
        // C4, C8 and CC lie inside the range of the frame markers but are not frame headers (C4
        // holds Huffman tables), so their bytes must not be taken for a size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            std::uint32_t height = 0, width = 0;
            // offset stands on the length field; its two bytes and one byte of sample precision
            // come before the height.
            if (!source.u16(offset + 3, true, height) || !source.u16(offset + 5, true, width))
                break;
            return known(EPictureFormat::JPEG, width, height);
        }
        // The length counts its own two bytes, which is why a value below 2 was refused above.
        offset += length;
    }
    return PictureDimensions{EPictureFormat::JPEG, 0, 0, false};
}

PictureDimensions readPng(ByteSource& source)
{
    std::uint8_t type[4];
    std::uint32_t width = 0, height = 0;
    // IHDR must be the first chunk: 8 signature bytes and 4 bytes of chunk length put its type at
    // 12 and its big-endian sizes at 16 and 20.
    if (!source.read(12, type, 4) || std::memcmp(type, "IHDR", 4) != 0 || !source.u32(16, true, width) ||
        !source.u32(20, true, height))
        return PictureDimensions{EPictureFormat::PNG, 0, 0, false};
    return known(EPictureFormat::PNG, width, height);
}

// The largest frame of a GIF: the toolkit's decoder keeps every frame, so all of them are
// walked and their areas added up. The answer's width and height are those of the largest
// frame, or a size whose area exceeds any limit when the frames together are too large.
// The toolkit's decoder reads every frame and trusts the structure: a sub-block chain that
// runs past the data's end, or an LZW code size beyond 8 bits, crashes it. So a GIF whose
// walk does not reach the trailer inside the data, or that holds such a code size, is
// answered unknown (and refused).
PictureDimensions readGif(ByteSource& source)
{
    const PictureDimensions unknown{EPictureFormat::GIF, 0, 0, false};
    std::uint32_t screenWidth = 0, screenHeight = 0, flags = 0;
    if (!source.u16(6, false, screenWidth) || !source.u16(8, false, screenHeight) || !source.u8(10, flags))
        return unknown;
    // Six signature bytes and the seven bytes of the screen descriptor. A colour table may follow,
    // with 2^(n + 1) entries of 3 bytes: low bits of 7 give 3 << 8 = 768 bytes.
    std::uint64_t offset = 13;
    if (flags & 0x80)
        offset += 3u << ((flags & 7) + 1);
    std::uint32_t maxWidth = screenWidth, maxHeight = screenHeight;
    std::uint64_t totalArea = std::uint64_t{screenWidth} * screenHeight;
    bool sawFrame = false;
    bool sawTrailer = false;
    // Moves the shared offset past a chain of length-prefixed blocks and its closing zero byte. A
    // length that points past the end makes the next u8 fail. Each turn consumes at least one
    // byte, so size() turns are enough for any chain.
    auto skipSubBlocks = [&]() {
        for (std::uint64_t blocks = 0; blocks < source.size(); ++blocks) {
            std::uint32_t length = 0;
            if (!source.u8(offset, length))
                return false;
            ++offset;
            if (length == 0)
                return true;
            offset += length;
        }
        return false;
    };
    // A break without the trailer seen leads to the unknown answer after the loop, so a malformed
    // block needs no answer of its own here.
    for (std::uint64_t blocks = 0; blocks < source.size(); ++blocks) {
        std::uint32_t introducer = 0;
        if (!source.u8(offset, introducer))
            break;
        ++offset;
        if (introducer == 0x3B) {
            sawTrailer = true;
            break;
        }
        if (introducer == 0x21) {
            ++offset; // label
            if (!skipSubBlocks())
                break;
            continue;
        }
        if (introducer != 0x2C)
            break;
        std::uint32_t width = 0, height = 0, frameFlags = 0;
        // The frame's left and top positions fill the first four bytes; width, height and flags
        // follow, nine bytes in all.
        if (!source.u16(offset + 4, false, width) || !source.u16(offset + 6, false, height) ||
            !source.u8(offset + 8, frameFlags))
            break;
        sawFrame = true;
        maxWidth = std::max(maxWidth, width);
        maxHeight = std::max(maxHeight, height);
        totalArea += std::uint64_t{width} * height;
        offset += 9;
        if (frameFlags & 0x80)
            offset += 3u << ((frameFlags & 7) + 1);
        std::uint32_t codeSize = 0;
        if (!source.u8(offset, codeSize) || codeSize < 2 || codeSize > 8)
            return unknown;
        ++offset;
        if (!skipSubBlocks())
            break;
    }
    if (!sawFrame || !sawTrailer)
        return unknown;
    if (totalArea > std::uint64_t{maxWidth} * maxHeight) {
        // Many frames: report a square of the total area.
        const std::uint64_t side = std::min<std::uint64_t>(0xFFFFFFFFu, totalArea / std::max<std::uint32_t>(maxHeight, 1) + 1);
        // The width is chosen so that width times height just exceeds the total. A 100 x 100
        // screen with ten full frames adds up to 110000, screen included, and is answered as 1101
        // x 100.
        return known(EPictureFormat::GIF, static_cast<std::uint32_t>(side), std::max<std::uint32_t>(maxHeight, 1));
    }
    return known(EPictureFormat::GIF, maxWidth, maxHeight);
}

PictureDimensions readBmp(ByteSource& source)
{
    const PictureDimensions unknown{EPictureFormat::BMP, 0, 0, false};
    std::uint32_t headerSize = 0;
    if (!source.u32(14, false, headerSize))
        return unknown;
    std::uint32_t width = 0, height = 0;
    // The header at byte 14 begins with its own size; 12 means the old layout with 16-bit sides.
    if (headerSize == 12) {
        if (!source.u16(18, false, width) || !source.u16(20, false, height))
            return unknown;
        return known(EPictureFormat::BMP, width, height);
    }
    if (!source.u32(18, false, width) || !source.u32(22, false, height))
        return unknown;
    const auto signedWidth = static_cast<std::int32_t>(width);
    const auto signedHeight = static_cast<std::int32_t>(height);
    // A negative height marks rows stored top-down, so -480 is answered as 480. INT32_MIN has no
    // positive counterpart and must be refused before the negation.
    if (signedWidth < 0 || signedHeight == INT32_MIN)
        return unknown;
    return known(EPictureFormat::BMP, width, static_cast<std::uint32_t>(signedHeight < 0 ? -signedHeight : signedHeight));
}

PictureDimensions readTiff(ByteSource& source, bool bigEndian)
{
    const PictureDimensions unknown{EPictureFormat::TIFF, 0, 0, false};
    std::uint32_t ifd = 0, count = 0;
    // Only the first directory is read. Its position comes from the data, and a position outside
    // the data makes the read of the entry count fail.
    if (!source.u32(4, bigEndian, ifd) || !source.u16(ifd, bigEndian, count))
        return unknown;
    std::uint32_t width = 0, height = 0;
    bool haveWidth = false, haveHeight = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count. The sum is taken in 64 bits because a
        // directory offset near 4 GiB would wrap in 32.
        const std::uint64_t entry = std::uint64_t{ifd} + 2 + std::uint64_t{i} * 12;
        std::uint32_t tag = 0, type = 0, value = 0;
        if (!source.u16(entry, bigEndian, tag) || !source.u16(entry + 2, bigEndian, type))
            return unknown;
        if (tag != 256 && tag != 257)
            continue;
        // A 16-bit value fills only the first two bytes of the four-byte field and must be read at
        // its own width: big-endian 640 is stored as 02 80 00 00, which as 32 bits would be
        // 41943040.
        if (type == 3) {
            if (!source.u16(entry + 8, bigEndian, value))
                return unknown;
        } else if (type == 4) {
            if (!source.u32(entry + 8, bigEndian, value))
                return unknown;
        } else {
            return unknown;
        }
        (tag == 256 ? width : height) = value;
        (tag == 256 ? haveWidth : haveHeight) = true;
    }
    if (!haveWidth || !haveHeight)
        return unknown;
    return known(EPictureFormat::TIFF, width, height);
}

PictureDimensions readFrom(ByteSource& source)
{
    // Short data leaves the rest of head zero, so each signature test below checks the size before
    // it compares. Empty data passes the read and matches none of them.
    std::uint8_t head[8] = {};
    if (!source.read(0, head, std::min<std::uint64_t>(8, source.size())))
        return {};
    if (source.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return readJpeg(source);
    if (source.size() >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return readPng(source);
    if (source.size() >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return readGif(source);
    if (source.size() >= 2 && head[0] == 'B' && head[1] == 'M')
        return readBmp(source);
    if (source.size() >= 4 && std::memcmp(head, "II*\0", 4) == 0)
        return readTiff(source, false);
    if (source.size() >= 4 && std::memcmp(head, "MM\0*", 4) == 0)
        return readTiff(source, true);
    return {};
}

} // namespace

// When the structure leads past the end of a partial buffer, the format is still given but the
// size is unknown.
PictureDimensions readPictureDimensions(const std::uint8_t* data, std::size_t size)
{
    ByteSource source(data, size);
    return readFrom(source);
}

PictureDimensions readPictureDimensions(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gets the same answer as an unrecognised format.
    if (fd < 0)
        return {};
    ByteSource source(fd);
    const PictureDimensions dimensions = readFrom(source);
    ::close(fd);
    return dimensions;
}

} // namespace Image
