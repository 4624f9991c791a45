#include "devices/src/AtaString.h"

namespace Devices {

std::string decodeAtaString(const std::uint8_t* data, std::uint32_t wordCount)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(wordCount) * 2);
    for (std::uint32_t i = 0; i < wordCount; ++i) {
        text += static_cast<char>(data[2 * i + 1]);
        text += static_cast<char>(data[2 * i]);
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace Devices
