#include "core/src/Guid.h"

#include <cstring>

namespace Utils {

std::ostream& operator<<(std::ostream& stream, const Guid& guid)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Built in a local buffer: the stream's locale and format flags play no part.
    char text[16 * 3 + 2];
    std::size_t n = 0;
    text[n++] = '{';
    for (std::size_t i = 0; i < guid.bytes.size(); ++i) {
        if (i != 0)
            text[n++] = ',';
        text[n++] = kDigits[guid.bytes[i] >> 4];
        text[n++] = kDigits[guid.bytes[i] & 0xF];
    }
    text[n++] = '}';
    return stream.write(text, static_cast<std::streamsize>(n));
}

bool isSameGuid(const std::uint8_t* first, const std::uint8_t* second)
{
    return std::memcmp(first, second, 16) == 0;
}

bool isSameGuid(const Guid& first, const Guid& second)
{
    return first == second;
}

} // namespace Utils
