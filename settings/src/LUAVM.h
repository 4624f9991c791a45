#pragma once

#include "settings/src/LUACallback.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <lua.hpp>

namespace Utils {
class RandomAccessStream;
}

namespace LUA {

// The one Lua 5.1 interpreter state of the translations: runs the translation script and
// the code fragments of translated texts, and lets program objects be called from Lua.
//
// The state is a sandbox: only the base, table, string and math libraries are opened,
// and the base library loses dofile, loadfile, load, loadstring and newproxy, so scripts
// reach no files, programs or unchecked bytecode; its xpcall runs the handler after the
// failed call has unwound, where the instruction limit still applies. A script or fragment ends with a Lua error after
// kInstructionLimit instructions, and allocations beyond kMemoryLimit fail (a memory
// error in Lua), so hostile text can neither run forever nor exhaust memory. The string
// library's pattern functions are replaced by bounded ones (BoundedPatterns) that charge
// their matching to the same budget.
//
// Errors inside protected calls turn into false answers and log entries; an error outside
// any protected call reaches the panic function, which throws it as std::runtime_error.
// Used by one thread at a time.
class LUAVM {
public:
    static constexpr std::uint64_t kInstructionLimit = 10'000'000;
    static constexpr std::size_t kMemoryLimit = 64u << 20;
    // Instructions between two checks of the limit.
    static constexpr int kHookInterval = 1000;

    LUAVM();
    ~LUAVM();
    LUAVM(const LUAVM&) = delete;
    LUAVM& operator=(const LUAVM&) = delete;

    // Replaces the state by a new one (dropping globals, scripts and every callback).
    // When that fails the VM stays without a state and the operations answer false.
    void reset();
    bool hasState() const { return m_state != nullptr; }

    // Makes callback callable as the global function name; false when the name is taken.
    // The callback is not owned and must outlive its registration.
    bool registerCallback(const std::string& name, LUACallback* callback);
    bool unregisterCallback(const std::string& name);

    // Calls the global function name with the texts as string arguments. result is the
    // function's result as text, or the error message when the call failed.
    bool callFunction(const std::string& name, const std::vector<std::string>& arguments, std::string& result);
    // Runs code as the body of a function. result is its result as text (a string or a
    // number; empty for anything else) or, after a failed call, the error message; it is
    // left unchanged when the code does not compile.
    bool executeOneShot(const std::string& code, std::string& result);
    // Runs a whole script read from the stream's start; its globals stay in the state.
    // An empty stream runs nothing; precompiled (bytecode) scripts are refused.
    bool loadSource(Utils::RandomAccessStream& stream);

    // Instructions a run (with the runs nested in it) may take before it fails; defaults to
    // kInstructionLimit. Fuzzing lowers it.
    void setInstructionLimit(std::uint64_t limit) { m_instructionLimit = limit; }

    // Instructions the current run may still take; 0 once its budget is used up.
    std::uint64_t getRemainingInstructions() const
    {
        return m_instructions < m_instructionLimit ? m_instructionLimit - m_instructions : 0;
    }
    // Charges work done in C on behalf of a run (pattern matching) to its budget; once the
    // budget is used up, every further instruction of state fails as after the limit.
    void spendInstructions(lua_State* state, std::uint64_t count);

    // Bytes currently allocated for the state (headers included).
    std::size_t getAllocatedBytes() const { return m_allocated; }

    // The interpreter's allocation function; ud is the VM. Every block carries a header
    // holding the size it was allocated with; a block shrinks and grows in place up to that
    // size. Failure (or the memory limit) answers null.
    static void* allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize);
    // Throws the error on top of the stack as std::runtime_error.
    static int panic(lua_State* state);

private:
    class RunScope;

    lua_State* createState();
    static int trampoline(lua_State* state);
    int dispatch(lua_State* state, const std::string& name);
    static void countHook(lua_State* state, lua_Debug* debug);
    void failEveryInstruction(lua_State* state);
    static std::string topAsText(lua_State* state);
    void logScript(const std::string& script);

    lua_State* m_state = nullptr;
    std::map<std::string, LUACallback*> m_callbacks;
    std::size_t m_allocated = 0;
    std::uint64_t m_instructions = 0;
    std::uint64_t m_instructionLimit = kInstructionLimit;
    int m_runDepth = 0;
};

} // namespace LUA
