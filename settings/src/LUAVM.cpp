#include "settings/src/LUAVM.h"

#include "core/src/LogEntry.h"
#include "settings/src/BoundedPatterns.h"
#include "core/src/RandomAccessStream.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace LUA {

namespace {

constexpr const char* kTag = "LUAVM";

// Every block starts with a header holding its capacity; its size keeps the bytes
// behind it aligned for any type Lua stores there (doubles, pointers).
constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
static_assert(kHeaderSize >= sizeof(std::size_t));

std::size_t& capacityOf(void* block)
{
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* baseOf(void* block)
{
    return static_cast<unsigned char*>(block) - kHeaderSize;
}

// Library functions that reach files or load unchecked bytecode, and newproxy, whose
// userdata could carry a finalizer that runs Lua code with the instruction hook off.
constexpr const char* kRemovedGlobals[] = {"dofile", "loadfile", "load", "loadstring", "newproxy"};

// xpcall with the handler run after the failed call has unwound. Lua 5.1 runs an xpcall
// handler inside the raising of the error, and for an error raised by the instruction hook
// that is with hooks off: a looping handler would then never be stopped. Here the handler
// runs as ordinary code, under the hook; an error inside it gives "error in error handling"
// as before.
int safeXpcall(lua_State* state)
{
    luaL_checkany(state, 2);
    lua_settop(state, 2);
    lua_pushvalue(state, 1);
    if (lua_pcall(state, 0, LUA_MULTRET, 0) == 0) {
        lua_pushboolean(state, 1);
        lua_replace(state, 1);
        lua_remove(state, 2);
        return lua_gettop(state);
    }
    lua_pushvalue(state, 2);
    lua_insert(state, -2);
    if (lua_pcall(state, 1, 1, 0) != 0) {
        lua_pop(state, 1);
        lua_pushliteral(state, "error in error handling");
    }
    lua_pushboolean(state, 0);
    lua_insert(state, -2);
    return 2;
}

LUAValue toValue(lua_State* state, int index)
{
    LUAValue value;
    if (lua_isnumber(state, index)) {
        const double number = lua_tonumber(state, index);
        const double truncated = std::trunc(number);
        // Numbers within 0.01 of an integer count as that integer; an integer outside 32
        // bits (or NaN) arrives as a float instead of an undefined conversion.
        if (std::fabs(number - truncated) < 0.01 && truncated >= std::numeric_limits<std::int32_t>::min() &&
            truncated <= std::numeric_limits<std::int32_t>::max()) {
            value.type = lvtInt;
            value.intValue = static_cast<std::int32_t>(truncated);
        } else {
            value.type = lvtFloat;
            if (std::isfinite(number) && std::fabs(number) > FLT_MAX)
                value.floatValue = number < 0 ? -std::numeric_limits<float>::infinity()
                                              : std::numeric_limits<float>::infinity();
            else
                value.floatValue = static_cast<float>(number);
        }
    } else if (lua_type(state, index) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, index, &length);
        value.type = lvtString;
        value.text.assign(text, length);
    }
    return value;
}

void pushValue(lua_State* state, const LUAValue& value)
{
    switch (value.type) {
    case lvtInt: lua_pushnumber(state, static_cast<lua_Number>(value.intValue)); break;
    case lvtFloat: lua_pushnumber(state, static_cast<lua_Number>(value.floatValue)); break;
    case lvtString: lua_pushlstring(state, value.text.data(), value.text.size()); break;
    default: lua_pushnil(state); break;
    }
}

} // namespace

// Marks a run of Lua code. The outermost run starts a new instruction budget; runs nested
// through callbacks share it, so a fragment cannot renew its own budget.
class LUAVM::RunScope {
public:
    explicit RunScope(LUAVM& vm) : m_vm(vm)
    {
        if (m_vm.m_runDepth++ == 0) {
            m_vm.m_instructions = 0;
            lua_sethook(m_vm.m_state, &LUAVM::countHook, LUA_MASKCOUNT, kHookInterval);
        }
    }
    ~RunScope() { --m_vm.m_runDepth; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    LUAVM& m_vm;
};

LUAVM::LUAVM()
{
    m_state = createState();
}

LUAVM::~LUAVM()
{
    if (m_state)
        lua_close(m_state);
    m_callbacks.clear();
}

lua_State* LUAVM::createState()
{
    lua_State* state = lua_newstate(&LUAVM::allocate, this);
    if (!state)
        return nullptr;
    lua_atpanic(state, &LUAVM::panic);
    try {
        const std::pair<const char*, lua_CFunction> libraries[] = {
            {"", luaopen_base},
            {LUA_TABLIBNAME, luaopen_table},
            {LUA_STRLIBNAME, luaopen_string},
            {LUA_MATHLIBNAME, luaopen_math},
        };
        for (const auto& [name, open] : libraries) {
            lua_pushcfunction(state, open);
            lua_pushstring(state, name);
            lua_call(state, 1, 0);
        }
        for (const char* name : kRemovedGlobals) {
            lua_pushnil(state);
            lua_setfield(state, LUA_GLOBALSINDEX, name);
        }
        lua_pushcfunction(state, safeXpcall);
        lua_setfield(state, LUA_GLOBALSINDEX, "xpcall");
        BoundedPatterns::install(state, *this);
    } catch (const std::exception& error) {
        KV_LOG(kTag, Log::kError) << "Cannot set up the Lua state: " << error.what();
        lua_close(state);
        return nullptr;
    }
    lua_settop(state, 0);
    return state;
}

void LUAVM::reset()
{
    if (m_state) {
        lua_close(m_state);
        m_state = nullptr;
    }
    m_callbacks.clear();
    m_state = createState();
}

bool LUAVM::registerCallback(const std::string& name, LUACallback* callback)
{
    if (!m_state || !callback || m_callbacks.count(name))
        return false;
    lua_pushlstring(m_state, name.data(), name.size());
    lua_pushlightuserdata(m_state, this);
    lua_pushlstring(m_state, name.data(), name.size());
    lua_pushcclosure(m_state, &LUAVM::trampoline, 2);
    // Raw access: a script's metatable on the globals must not run here, outside any
    // protected call.
    lua_rawset(m_state, LUA_GLOBALSINDEX);
    m_callbacks[name] = callback;
    return true;
}

bool LUAVM::unregisterCallback(const std::string& name)
{
    const auto it = m_callbacks.find(name);
    if (it == m_callbacks.end())
        return false;
    if (m_state) {
        lua_pushlstring(m_state, name.data(), name.size());
        lua_pushnil(m_state);
        lua_rawset(m_state, LUA_GLOBALSINDEX);
    }
    m_callbacks.erase(it);
    return true;
}

bool LUAVM::callFunction(const std::string& name, const std::vector<std::string>& arguments, std::string& result)
{
    if (!m_state)
        return false;
    RunScope scope(*this);
    const int top = lua_gettop(m_state);
    lua_pushlstring(m_state, name.data(), name.size());
    lua_rawget(m_state, LUA_GLOBALSINDEX);
    for (const std::string& argument : arguments)
        lua_pushlstring(m_state, argument.data(), argument.size());
    const int status = lua_pcall(m_state, static_cast<int>(arguments.size()), 1, 0);
    result = topAsText(m_state);
    lua_settop(m_state, top);
    if (status == LUA_ERRMEM)
        lua_gc(m_state, LUA_GCCOLLECT, 0);
    return status == 0;
}

bool LUAVM::executeOneShot(const std::string& code, std::string& result)
{
    if (!m_state)
        return false;
    RunScope scope(*this);
    const int top = lua_gettop(m_state);
    const std::string script = "function oneShotFunction()\n" + code + "\nend\n";
    if (luaL_loadbuffer(m_state, script.data(), script.size(), "?") != 0) {
        KV_LOG(kTag, Log::kError) << "Error loading lua buffer";
        logScript(script);
        lua_settop(m_state, top);
        return false;
    }
    int status = lua_pcall(m_state, 0, 0, 0);
    if (status != 0) {
        KV_LOG(kTag, Log::kError) << "Error executing lua buffer";
        logScript(script);
        lua_settop(m_state, top);
        return false;
    }
    lua_pushliteral(m_state, "oneShotFunction");
    lua_rawget(m_state, LUA_GLOBALSINDEX);
    status = lua_pcall(m_state, 0, 1, 0);
    result = topAsText(m_state);
    lua_settop(m_state, top);
    if (status != 0) {
        KV_LOG(kTag, Log::kError) << "Lua result: " << status;
        KV_LOG(kTag, Log::kError) << "Return value: " << result;
        logScript(script);
    }
    if (status == LUA_ERRMEM)
        lua_gc(m_state, LUA_GCCOLLECT, 0);
    return status == 0;
}

bool LUAVM::loadSource(Utils::RandomAccessStream& stream)
{
    if (!m_state)
        return false;
    const std::uint64_t size = stream.getSize();
    if (size == 0)
        return true;
    if (size == Utils::RandomAccessStream::kInvalidPosition || size > kMemoryLimit) {
        KV_LOG(kTag, Log::kError) << "Error loading lua buffer: the script cannot be read whole (" << size
                                  << " bytes)";
        return false;
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!stream.rewind() || stream.read(buffer.data(), static_cast<std::uint32_t>(size)) != size) {
        KV_LOG(kTag, Log::kError) << "Error loading lua buffer: the script cannot be read";
        return false;
    }
    KV_LOG(kTag, Log::kDebug) << "Loading lua source.";
    // Lua 5.1 runs precompiled chunks without checking them; it takes any text starting
    // with the signature's first byte for one.
    if (buffer[0] == LUA_SIGNATURE[0]) {
        KV_LOG(kTag, Log::kError) << "Error loading lua buffer: precompiled scripts are refused";
        return false;
    }
    RunScope scope(*this);
    const int top = lua_gettop(m_state);
    if (luaL_loadbuffer(m_state, buffer.data(), buffer.size(), "?") != 0) {
        KV_LOG(kTag, Log::kError) << "Error loading lua buffer: " << topAsText(m_state);
        lua_settop(m_state, top);
        return false;
    }
    const int status = lua_pcall(m_state, 0, 0, 0);
    if (status != 0) {
        KV_LOG(kTag, Log::kError) << "Error executing lua buffer: " << topAsText(m_state);
        lua_settop(m_state, top);
        if (status == LUA_ERRMEM)
            lua_gc(m_state, LUA_GCCOLLECT, 0);
        return false;
    }
    lua_settop(m_state, top);
    return true;
}

void* LUAVM::allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* vm = static_cast<LUAVM*>(ud);
    if (newSize == 0) {
        if (block) {
            vm->m_allocated -= capacityOf(block) + kHeaderSize;
            std::free(baseOf(block));
        }
        return nullptr;
    }
    if (block && capacityOf(block) >= newSize)
        return block; // shrinks, and growth within the first size, stay in place
    const std::size_t oldCapacity = block ? capacityOf(block) : 0;
    const std::size_t oldCharge = block ? oldCapacity + kHeaderSize : 0;
    if (newSize > kMemoryLimit || vm->m_allocated - oldCharge + newSize + kHeaderSize > kMemoryLimit)
        return nullptr;
    void* base = std::malloc(newSize + kHeaderSize);
    if (!base)
        return nullptr;
    void* fresh = static_cast<unsigned char*>(base) + kHeaderSize;
    capacityOf(fresh) = newSize;
    vm->m_allocated += newSize + kHeaderSize;
    if (block) {
        std::memcpy(fresh, block, oldSize < oldCapacity ? oldSize : oldCapacity);
        vm->m_allocated -= oldCharge;
        std::free(baseOf(block));
    }
    return fresh;
}

int LUAVM::panic(lua_State* state)
{
    throw std::runtime_error(topAsText(state));
}

int LUAVM::trampoline(lua_State* state)
{
    auto* vm = static_cast<LUAVM*>(lua_touserdata(state, lua_upvalueindex(1)));
    std::size_t length = 0;
    const char* name = lua_tolstring(state, lua_upvalueindex(2), &length);
    return vm->dispatch(state, std::string(name ? name : "", name ? length : 0));
}

int LUAVM::dispatch(lua_State* state, const std::string& name)
{
    const auto it = m_callbacks.find(name);
    if (it == m_callbacks.end()) {
        lua_pushnil(state);
        return 1;
    }
    LUACallback* callback = it->second;
    const int count = lua_gettop(state);
    std::vector<LUAValue> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int index = 1; index <= count; ++index)
        arguments.push_back(toValue(state, index));

    LUAValue result;
    std::string error;
    bool failed = false;
    try {
        result = callback->call(arguments);
    } catch (const std::exception& exception) {
        failed = true;
        error = exception.what();
    } catch (...) {
        failed = true;
        error = "callback failed";
    }
    if (failed) {
        // An exception must not cross the interpreter: it becomes a Lua error.
        lua_pushlstring(state, error.data(), error.size());
        return lua_error(state);
    }
    pushValue(state, result);
    return 1;
}

void LUAVM::countHook(lua_State* state, lua_Debug*)
{
    void* ud = nullptr;
    lua_getallocf(state, &ud);
    auto* vm = static_cast<LUAVM*>(ud);
    vm->m_instructions += static_cast<std::uint64_t>(lua_gethookcount(state));
    if (vm->m_instructions < vm->m_instructionLimit)
        return;
    vm->failEveryInstruction(state);
    luaL_error(state, "instruction limit exceeded");
}

void LUAVM::failEveryInstruction(lua_State* state)
{
    // From now on every instruction fails, so pcall or coroutine.resume in the script
    // cannot catch the error and go on.
    lua_sethook(state, &LUAVM::countHook, LUA_MASKCOUNT, 1);
    if (m_state && m_state != state)
        lua_sethook(m_state, &LUAVM::countHook, LUA_MASKCOUNT, 1);
}

void LUAVM::spendInstructions(lua_State* state, std::uint64_t count)
{
    const std::uint64_t remaining = getRemainingInstructions();
    if (count < remaining) {
        m_instructions += count;
        return;
    }
    m_instructions = m_instructionLimit;
    failEveryInstruction(state);
}

std::string LUAVM::topAsText(lua_State* state)
{
    switch (lua_type(state, -1)) {
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        return std::string(text, length);
    }
    case LUA_TNUMBER: {
        // Formatted as Lua formats numbers, without a conversion inside the state (which
        // could fail for memory outside any protected call).
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(state, -1)));
        return buffer;
    }
    default:
        return {};
    }
}

void LUAVM::logScript(const std::string& script)
{
    KV_LOG(kTag, Log::kError) << script;
}

} // namespace LUA
