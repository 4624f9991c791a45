#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace Translation {

// A fixed ring of result strings handed out in turn; a string stays valid until
// kSize further strings have been handed out. Strings keep their capacity, so a warm ring
// allocates only when a string must grow.
class ResultRing {
public:
    static constexpr std::size_t kSize = 512;

    std::string& next()
    {
        std::string& text = m_strings[m_next];
        m_next = (m_next + 1) % kSize;
        return text;
    }

private:
    std::array<std::string, kSize> m_strings;
    std::size_t m_next = 0;
};

} // namespace Translation
