/*
 * Swaps the bytes of each word, so 'B', 'A' becomes "AB", then trims; data must hold 2 * wordCount
 * bytes.
 */
#include "devices/src/AtaString.h"

#include "core/src/TextUtils.h"

namespace Devices {

std::string decodeAtaString(const std::uint8_t* data, std::uint32_t wordCount)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(wordCount) * 2);
    for (std::uint32_t i = 0; i < wordCount; ++i) {
        text += static_cast<char>(data[2 * i + 1]);
        text += static_cast<char>(data[2 * i]);
    }
    return Utils::trim(text);
}

} // namespace Devices
