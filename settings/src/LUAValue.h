#pragma once

#include <cstdint>
#include <string>

namespace LUA {

enum ELUAValueType : std::int32_t {
    lvtNil = 0,
    lvtString = 1,
    lvtInt = 2,
    lvtFloat = 3,
};

// One value crossing between Lua and the program.
struct LUAValue {
    ELUAValueType type = lvtNil;
    std::string text;        // when type is lvtString
    std::int32_t intValue = 0; // when type is lvtInt
    float floatValue = 0.0f; // when type is lvtFloat
};

} // namespace LUA
