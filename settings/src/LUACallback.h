#pragma once

#include "settings/src/LUAValue.h"

#include <vector>

namespace LUA {

// A program object callable from Lua as a global function (LUAVM::registerCallback).
// call may throw: the Lua call that reached it then fails with the exception's text.
class LUACallback {
public:
    virtual ~LUACallback() = default;
    virtual LUAValue call(const std::vector<LUAValue>& arguments) = 0;
};

} // namespace LUA
