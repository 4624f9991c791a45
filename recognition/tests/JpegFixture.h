/*
 * Assembles JPEG byte streams for parser tests. The appending calls all write to the end of one
 * public byte vector and return the builder, so calls chain and their order is the order in the
 * stream. Pieces with data go through segment, which puts the length in front; the start and end
 * markers have none and are written raw. Nothing checks the sequence, so pieces can be left out,
 * repeated or misplaced.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace KvTest {

// Builds JPEG marker streams piece by piece.
class JpegBuilder {
public:
    std::vector<std::uint8_t> bytes;

    JpegBuilder& raw(std::initializer_list<std::uint8_t> data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    JpegBuilder& raw(const std::vector<std::uint8_t>& data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    JpegBuilder& soi() { return raw({0xFF, 0xD8}); }
    JpegBuilder& eoi() { return raw({0xFF, 0xD9}); }

    // FF, the marker, the big-endian length (2 + data) and the data.
    JpegBuilder& segment(std::uint8_t marker, const std::vector<std::uint8_t>& data)
    {
        // The length counts its own two bytes but not the marker: 65 bytes of data give 67,
        // written as 00 43. Only 16 bits are written, so data must not exceed 65533 bytes.
        const std::size_t length = data.size() + 2;
        raw({0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        return raw(data);
    }
    JpegBuilder& segment(std::uint8_t marker, std::string_view id, std::size_t padding)
    {
        std::vector<std::uint8_t> data(id.begin(), id.end());
        data.resize(data.size() + padding, 0x20);
        return segment(marker, data);
    }

    // The explicit length of 14 keeps the zero bytes; a view made from the plain literal would end
    // after "JFIF".
    JpegBuilder& jfif() { return segment(0xE0, std::string_view("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14), 0); }
    JpegBuilder& exif(const std::vector<std::uint8_t>& tail = {})
    {
        std::vector<std::uint8_t> data = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0};
        data.insert(data.end(), tail.begin(), tail.end());
        return segment(0xE1, data);
    }
    JpegBuilder& mpf() { return segment(0xE2, std::string_view("MPF\0II*\0\x08\0\0\0", 12), 4); }
    JpegBuilder& dqt() { return segment(0xDB, std::vector<std::uint8_t>(65, 1)); }
    JpegBuilder& dht() { return segment(0xC4, std::vector<std::uint8_t>(29, 0)); }
    // A frame header: precision 8, the given lines and samples per line, components.
    JpegBuilder& sof(std::uint8_t marker, std::uint16_t width, std::uint16_t height, std::uint8_t components)
    {
        // Height goes before width, the reverse of the parameters: width 173 and height 97 give 08
        // 00 61 00 AD.
        std::vector<std::uint8_t> data = {8,
                                          static_cast<std::uint8_t>(height >> 8),
                                          static_cast<std::uint8_t>(height),
                                          static_cast<std::uint8_t>(width >> 8),
                                          static_cast<std::uint8_t>(width),
                                          components};
        for (std::uint8_t c = 0; c < components; ++c)
            data.insert(data.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
        return segment(marker, data);
    }
    JpegBuilder& sos() { return segment(0xDA, {1, 1, 0, 0, 63, 0}); }

    std::size_t size() const { return bytes.size(); }
};

} // namespace KvTest
