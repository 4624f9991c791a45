#pragma once

#include <cstdint>

#include <lua.hpp>

namespace LUA {

class LUAVM;

// string.find, string.match, string.gmatch and string.gsub for the translations' Lua state,
// with Lua 5.1's pattern rules and results, but bounded. The library's own matcher
// backtracks in C, where no instruction hook runs: ".-.-.-.-b" against a few thousand
// characters would take hours. Here every step of the matcher (and of a plain find)
// counts against the VM's instruction budget, and a call that would go past it fails
// with "instruction limit exceeded"; the matcher's recursion is bounded too (a pattern
// nesting deeper than kMaxDepth fails with "pattern too complex"), where the library's
// would overflow the C stack.
class BoundedPatterns {
public:
    // Recursion depth of the matcher (optional items, repetitions and captures each add
    // one level).
    static constexpr int kMaxDepth = 200;

    // Replaces the four functions in the string table of state (which the string
    // library has opened); vm must outlive the state.
    static void install(lua_State* state, LUAVM& vm);

private:
    static int find(lua_State* state);
    static int match(lua_State* state);
    static int gmatch(lua_State* state);
    static int gmatchStep(lua_State* state);
    static int gsub(lua_State* state);
};

} // namespace LUA
