#pragma once

// What tests of the film checks write into a tool-made film: coded headers bit by bit (an
// H.264 sequence parameter set, an MPEG-4 Visual layer header), and a QuickTime atom's body
// replaced, the sizes of the atoms that hold it made to agree.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KvTest {

// Bits most significant first, with exponential-Golomb codes; finish() ends an RBSP (its
// stop bit, then zeros to a byte) and, for a NAL unit, escapes 00 00 0x with 03.
class BitWriter {
public:
    BitWriter& bits(unsigned count, std::uint64_t value)
    {
        for (unsigned i = count; i-- > 0;)
            bit((value >> i) & 1u);
        return *this;
    }
    BitWriter& ue(std::uint32_t value)
    {
        const std::uint64_t code = std::uint64_t{value} + 1;
        unsigned length = 0;
        while ((code >> length) > 1)
            ++length;
        bits(length, 0);
        return bits(length + 1, code);
    }
    BitWriter& se(std::int32_t value)
    {
        return ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
    }
    std::vector<std::uint8_t> finish(bool escaped)
    {
        bit(1);
        while (m_count % 8 != 0)
            bit(0);
        if (!escaped)
            return m_bytes;
        std::vector<std::uint8_t> out;
        int zeros = 0;
        for (const std::uint8_t b : m_bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(unsigned value)
    {
        if (m_count % 8 == 0)
            m_bytes.push_back(0);
        if (value)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_count % 8));
        ++m_count;
    }
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_count = 0;
};

// An H.264 sequence parameter set NAL unit (Baseline, or High with 4:2:0 at the depth),
// whole macroblocks of the size, with the reference pictures.
inline std::vector<std::uint8_t> avcSequence(std::uint32_t widthMbs, std::uint32_t heightMbs, std::uint32_t references,
                                             std::uint32_t level, std::uint32_t bitDepth = 8)
{
    BitWriter writer;
    const bool high = bitDepth > 8;
    writer.bits(8, high ? 110 : 66).bits(8, 0).bits(8, level).ue(0);
    if (high)
        writer.ue(1).ue(bitDepth - 8).ue(bitDepth - 8).bits(1, 0).bits(1, 0);
    writer.ue(0).ue(2).ue(references).bits(1, 0).ue(widthMbs - 1).ue(heightMbs - 1).bits(1, 1).bits(1, 1).bits(1, 0);
    writer.bits(1, 0); // no VUI
    std::vector<std::uint8_t> unit = {0x67};
    const std::vector<std::uint8_t> payload = writer.finish(true);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

// An MPEG-4 Visual video object layer header (its start code first), rectangular, of the size.
inline std::vector<std::uint8_t> mpeg4VisualLayer(std::uint32_t width, std::uint32_t height)
{
    BitWriter writer;
    writer.bits(1, 0).bits(8, 1).bits(1, 0).bits(4, 1).bits(1, 0).bits(2, 0); // simple object, square pixels
    writer.bits(1, 1).bits(16, 25).bits(1, 1).bits(1, 0);                     // time increments
    writer.bits(1, 1).bits(13, width).bits(1, 1).bits(13, height).bits(1, 1).bits(1, 0).bits(1, 1);
    std::vector<std::uint8_t> header = {0, 0, 1, 0x20};
    const std::vector<std::uint8_t> payload = writer.finish(false);
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// The file with the body of the atom at the path (types from the top level down) changed;
// every atom that holds it, up to the top level, gets its new size. Only the atoms that
// follow it move: a film whose movie atom comes after its media data keeps its offsets.
// Children begin after a sample description table's count and after a visual or sound
// sample description's fields.
inline std::vector<std::uint8_t>
withAtomChanged(const std::vector<std::uint8_t>& bytes, const std::vector<std::string>& path,
                const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& change,
                std::size_t begin = 0, std::size_t end = std::string::npos, std::size_t depth = 0)
{
    end = end == std::string::npos ? bytes.size() : end;
    std::vector<std::uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(begin));
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::size_t size = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                 std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::vector<std::uint8_t> body(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        std::vector<std::uint8_t> newBody = body;
        if (depth < path.size() && type == path[depth]) {
            if (depth + 1 == path.size()) {
                newBody = change(body);
            } else {
                const std::size_t skip = type == "stsd"                                                           ? 8
                                         : (type == "avc1" || type == "hvc1" || type == "mp4v" || type == "jpeg") ? 78
                                                                                                                  : 0;
                newBody.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(skip));
                const std::vector<std::uint8_t> children =
                    withAtomChanged(bytes, path, change, at + 8 + skip, at + size, depth + 1);
                newBody.insert(newBody.end(), children.begin(), children.end());
            }
        }
        const std::size_t newSize = newBody.size() + 8;
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(newSize >> (8 * i)));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), newBody.begin(), newBody.end());
        at += size;
    }
    return out;
}

} // namespace KvTest
