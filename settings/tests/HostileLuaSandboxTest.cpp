/*
 * Runs hostile Lua code in the embedded virtual machine and checks that it ends with an error, or
 * has no effect, while the machine stays usable. Code enters as one-shot fragments, whose result
 * string carries either the returned value or the error message, or as script files through
 * loadSource. The tests cover missing library functions, the instruction and memory limits,
 * bytecode, metatables on the globals and costly patterns. After many of the failures a harmless
 * fragment runs on the same machine, to show that limits are renewed and no damage remains.
 */
#include "core/src/File.h"
#include "testsupport/LogCapture.h"
#include "core/tests/TestFolders.h"
#include "settings/src/LUAVM.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using LUA::LUAVM;

// Returns the fragment's value on success and its error message on failure, as both arrive in the
// same string.
std::string run(LUAVM& vm, const std::string& code, bool expectSuccess)
{
    std::string result;
    EXPECT_EQ(vm.executeOneShot(code, result), expectSuccess) << code << " -> " << result;
    return result;
}

TEST(HostileLuaSandbox, FilesProgramsModulesAndLoadersAreOutOfReach)
{
    LUAVM vm;
    // Reading an undefined global gives nil in Lua, so type() reports "nil" for a removed name
    // without raising an error.
    for (const char* name : {"io", "os", "require", "package", "module", "debug", "dofile", "loadfile", "load",
                             "loadstring", "newproxy"})
        EXPECT_EQ(run(vm, std::string("return type(") + name + ")", true), "nil") << name;
    // The counterpart to the loop above: an environment with everything removed would pass that
    // one but fail here.
    for (const char* name : {"string", "table", "math", "pairs", "pcall"})
        EXPECT_NE(run(vm, std::string("return type(") + name + ")", true), "nil") << name;

    KvTest::TempFolder folder("sandbox");
    const std::string target = folder / "written.txt";
    {
        KvTest::LogCapture log;
        const std::string message = run(vm, "io.open('" + target + "', 'w'):write('x')", false);
        // Indexing the nil global raises an error that names it, which shows the fragment failed
        // on io and not for some other reason.
        EXPECT_NE(message.find("io"), std::string::npos);
        EXPECT_FALSE(log.lines().empty());
    }
    // The same through a script file.
    const std::string script = folder / "escape.lua";
    KvTest::writeBytes(script, "local f = io.open('" + target + "', 'w') f:write('x') f:close()\n");
    {
        KvTest::LogCapture log;
        Files::File file(script);
        ASSERT_TRUE(file.open(false));
        EXPECT_FALSE(vm.loadSource(file));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_NE(log.lines().back().find("Error executing lua buffer: "), std::string::npos);
    }
    // Checked last so that it covers both the fragment's and the script's attempt to write.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(HostileLuaSandbox, EndlessLoopsEndWithAnError)
{
    KvTest::LogCapture log;
    LUAVM vm;
    // Each row tries another way past the limit: catching the error with pcall and looping on,
    // running in a new coroutine (Lua keeps hooks per coroutine), looping inside an error handler,
    // or looping in a Lua function called back from C by sort or gsub. The loop to 1e9 would end
    // by itself, but far beyond the budget.
    const std::vector<std::string> loops = {
        "while true do end",
        "local function f() return f() end return f()", // a tail call runs forever
        "while true do pcall(function() while true do end end) end",
        "while true do local co = coroutine.create(function() while true do end end) coroutine.resume(co) end",
        "while true do xpcall(function() while true do end end, function() while true do end end) end",
        "xpcall(function() error('x') end, function() while true do end end)",
        "local t = {} for i = 1, 1e9 do t[i % 10 + 1] = i end",
        "table.sort({3, 2, 1, 5, 4}, function(a, b) while true do end end)",
        "string.gsub(string.rep('a', 1000), 'a', function() while true do end end)",
    };
    for (const std::string& loop : loops) {
        const std::string message = run(vm, loop, false);
        EXPECT_NE(message.find("instruction limit"), std::string::npos) << loop << " -> " << message;
        // The next fragment gets a fresh budget.
        EXPECT_EQ(run(vm, "local n = 0 for i = 1, 100000 do n = n + 1 end return n", true), "100000");
    }
    // xpcall still answers as Lua's does.
    EXPECT_EQ(run(vm, "local ok, a, b = xpcall(function() return 1, 2 end, error) return tostring(ok) .. a .. b", true),
              "true12");
    // Level 0 keeps error() from putting the source position in front of the text, so the handler
    // sees exactly "bad".
    EXPECT_EQ(run(vm, "local ok, m = xpcall(function() error('bad', 0) end, function(e) return 'handled ' .. e end) "
                      "return tostring(ok) .. ' ' .. m",
                  true),
              "false handled bad");
    // An error raised inside the handler gives Lua's fixed message instead of "again".
    EXPECT_EQ(run(vm, "local ok, m = xpcall(function() error('bad') end, function(e) error('again') end) "
                      "return tostring(ok) .. ' ' .. m",
                  true),
              "false error in error handling");
    // A script loop ends too.
    KvTest::TempFolder folder("sandbox");
    const std::string script = folder / "loop.lua";
    KvTest::writeBytes(script, "while true do end\n");
    Files::File file(script);
    ASSERT_TRUE(file.open(false));
    EXPECT_FALSE(vm.loadSource(file));
}

// Fragments run from a callback share the budget of the fragment that called it, so a loop
// over such calls cannot renew its own budget.
TEST(HostileLuaSandbox, NestedRunsThroughCallbacksShareTheInstructionBudget)
{
    KvTest::LogCapture log;
    LUAVM vm;
    // A callback that enters the same machine again while the calling fragment is still running.
    class Nested : public LUA::LUACallback {
    public:
        explicit Nested(LUAVM& vm) : m_vm(vm) {}
        int calls = 0;
        LUA::LUAValue call(const std::vector<LUA::LUAValue>&) override
        {
            ++calls;
            LUA::LUAValue value;
            value.type = LUA::lvtString;
            // Adds up 1 to 100, so each call returns "5050"; the two calls joined below give
            // "50505050".
            m_vm.executeOneShot("local n = 0 for i = 1, 100 do n = n + i end return n", value.text);
            return value;
        }

    private:
        LUAVM& m_vm;
    } nested(vm);
    ASSERT_TRUE(vm.registerCallback("nested", &nested));
    EXPECT_EQ(run(vm, "return nested() .. nested()", true), "50505050");
    // Each nested run is short and would pass on its own. If it brought a new budget to the outer
    // loop, this fragment would never end.
    const std::string message = run(vm, "while true do nested() end", false);
    EXPECT_NE(message.find("instruction limit"), std::string::npos) << message;
    // More than 100 calls show that nested runs worked normally until the shared budget ran out,
    // and were not refused from the start.
    EXPECT_GT(nested.calls, 100);
    EXPECT_EQ(run(vm, "return nested()", true), "5050");
}

TEST(HostileLuaSandbox, MemoryExhaustionEndsWithAMemoryErrorAndTheVMLives)
{
    KvTest::LogCapture log;
    LUAVM vm;
    // Memory is used up in different ways: one huge block, a growing array, a string that doubles,
    // many small tables, and two strings of 32 MiB each joined into a third of 64 MiB.
    const std::vector<std::string> hogs = {
        "return string.rep('x', 2^30)",
        "local t = {} for i = 1, 1e8 do t[i] = i end",
        "local s = 'x' while true do s = s .. s end",
        "local t = {} while true do t[#t + 1] = {} end",
        "return table.concat({string.rep('y', 2^25), string.rep('y', 2^25)})",
    };
    for (const std::string& hog : hogs) {
        const std::string message = run(vm, hog, false);
        // Either message will do, since a fragment that allocates in small steps may spend its
        // instructions before it reaches the memory limit.
        EXPECT_TRUE(message.find("not enough memory") != std::string::npos ||
                    message.find("instruction limit") != std::string::npos)
            << hog << " -> " << message;
        EXPECT_LE(vm.getAllocatedBytes(), LUAVM::kMemoryLimit);
        EXPECT_EQ(run(vm, "return #string.rep('z', 1000)", true), "1000");
    }
}

TEST(HostileLuaSandbox, PrecompiledScriptsAreRefused)
{
    KV_REQUIRE_TOOL("luac5.1");
    KvTest::TempFolder folder("sandbox");
    const std::string source = folder / "chunk.lua";
    const std::string compiled = folder / "chunk.luac";
    KvTest::writeBytes(source, "answer = 42\n");
    const auto result = KvTest::runTool("luac5.1", {"-o", compiled, source});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Confirms that the tool wrote real bytecode, which starts with these four bytes; otherwise
    // the refusal below could come from an unusable file.
    ASSERT_EQ(KvTest::readBytes(compiled).substr(0, 4), "\x1bLua");

    KvTest::LogCapture log;
    LUAVM vm;
    Files::File file(compiled);
    ASSERT_TRUE(file.open(false));
    EXPECT_FALSE(vm.loadSource(file));
    // The chunk would have set this global to 42, so nil shows that none of it ran.
    EXPECT_EQ(run(vm, "return type(answer)", true), "nil");
    // Bytecode cannot come in through a fragment either: string.dump's output has no loader.
    EXPECT_EQ(run(vm, "return type(string.dump(function() end))", true), "string");
}

TEST(HostileLuaSandbox, AMetatableOnTheGlobalsDoesNotReachTheHostSide)
{
    LUAVM vm;
    // From here on, an ordinary read of a missing global loops forever and an ordinary write to a
    // new one raises an error. The host's calls below touch such names: "missing" is read and "cb"
    // is newly written.
    run(vm, "setmetatable(_G, {__index = function() while true do end end, "
            "__newindex = function() error('trap') end})",
        true);
    std::string result;
    // Reaching the fragment function and callbacks uses raw access.
    EXPECT_TRUE(vm.executeOneShot("return 'fine'", result));
    EXPECT_EQ(result, "fine");
    EXPECT_FALSE(vm.callFunction("missing", {}, result));
    class Nothing : public LUA::LUACallback {
        LUA::LUAValue call(const std::vector<LUA::LUAValue>&) override { return {}; }
    } callback;
    EXPECT_TRUE(vm.registerCallback("cb", &callback));
    EXPECT_TRUE(vm.unregisterCallback("cb"));
}

// Lua's pattern matcher backtracks in C, where the instruction hook never runs: these
// would spin for hours (or overflow the C stack) with the library's own functions. Each
// ends with an error, a pcall cannot go on after the budget is spent, and the next
// fragment runs normally.
TEST(HostileLuaSandbox, BacktrackingPatternsEndWithAnError)
{
    KvTest::LogCapture log;
    LUAVM vm;
    struct Case {
        const char* code;
        const char* message;
    };
    // A null message marks the row that must succeed: 30 nested captures stay below Lua's usual
    // limit of 32. In the pcall row the first error is caught, and the endless loop after it must
    // still be stopped. The plain search has no pattern to backtrack, but compares up to 20000
    // characters at each of nearly a million positions.
    const Case cases[] = {
        {"return string.find(string.rep('a', 5000), '.-.-.-.-.-.-.-.-b')", "instruction limit"},
        {"return (string.rep('a', 5000)):match('(.-)(.-)(.-)(.-)(.-)(.-)b')", "instruction limit"},
        {"local ok = pcall(string.gsub, string.rep('a', 3000), '.-.-.-.-.-b', 'x') while true do end",
         "instruction limit"},
        {"for w in string.gmatch(string.rep('a', 4000), 'a-a-a-a-a-a-b') do end", "instruction limit"},
        {"return string.find(string.rep('a', 1000000), string.rep('a', 20000) .. 'b', 1, true)", "instruction limit"},
        {"return string.find(string.rep('a', 100000), string.rep('a?', 100000) .. 'b')", "pattern too complex"},
        {"return string.match('a', string.rep('(', 30) .. 'a' .. string.rep(')', 30))", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string result;
        const auto started = std::chrono::steady_clock::now();
        const bool ok = vm.executeOneShot(c.code, result);
        // A watchdog, not a timing: the library's matcher takes hours on these.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        if (!c.message) {
            EXPECT_TRUE(ok) << result;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(result.find(c.message), std::string::npos) << result;
        // The pattern captures "x" and "1", and the fragment's result is the first of them. It
        // also shows that ordinary matching works again after the failure.
        EXPECT_EQ(run(vm, "return ('x = 1'):match('(%w+) = (%d)')", true), "x");
    }
}

} // namespace
