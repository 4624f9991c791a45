#pragma once

// What tests of the checks do to a tool-made file's bytes: find a text in them, make random
// bytes to put in as another file's piece, and lay files one after another as on a card.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace KvTest {

inline std::vector<std::uint8_t> seededNoise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The offset of the first (findText) or last (findLastText) occurrence; npos when none.
inline std::size_t findText(const std::vector<std::uint8_t>& bytes, const std::string& text, std::size_t from = 0)
{
    const auto hit =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
    return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

inline std::size_t findLastText(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    const auto hit = std::find_end(bytes.begin(), bytes.end(), text.begin(), text.end());
    return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

// The files one after another, each from a 4 KiB border and followed by at least 4 KiB of
// zeros, as files lie on a card; starts gets the offset each begins at.
inline std::vector<std::uint8_t> laidOnBorders(const std::vector<std::vector<std::uint8_t>>& files,
                                               std::vector<std::uint64_t>& starts)
{
    std::vector<std::uint8_t> image;
    for (const std::vector<std::uint8_t>& file : files) {
        starts.push_back(image.size());
        image.insert(image.end(), file.begin(), file.end());
        image.resize((image.size() + 4095) / 4096 * 4096 + 4096, 0);
    }
    return image;
}

} // namespace KvTest
