#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Application {

// Modifier flags of a key press, as the toolkit numbers them.
enum EKeyModifier : std::uint32_t {
    kmNone = 0,
    kmAlt = 1,
    kmControl = 2,
    kmShift = 4,
    kmMeta = 8,
};

// One key press as the key-sequence filter sees it, taken from the toolkit's event.
struct KeyPress {
    std::uint32_t modifiers = kmNone;
    std::int32_t keyCode = 0;
};

// A named sequence of key presses, all with the same modifiers, and how far the presses
// so far have matched it.
struct KeyCommand {
    std::uint32_t modifiers = kmNone;
    std::string name;
    std::vector<std::int32_t> keys;
    std::uint32_t progress = 0;
};

} // namespace Application
