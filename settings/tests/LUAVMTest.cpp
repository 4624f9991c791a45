/*
 * Drives LUAVM through its public calls and compares three things: the true or false answer, the
 * text put into the result string, and the error lines it logs. Each test builds its own LUAVM, so
 * nothing passes between tests, but inside a test globals and registered callbacks live on from
 * one call to the next and later steps build on earlier ones. RecordingCallback is the C++ end of
 * calls made from Lua, showing what arrived and choosing what goes back. The last two tests take
 * their expected texts from a reference Lua, one run as a separate process and one as a plain
 * state in this process.
 */
#include "core/src/File.h"
#include "testsupport/LogCapture.h"
#include "core/tests/TestFolders.h"
#include "settings/src/LUAVM.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using LUA::LUAValue;
using LUA::LUAVM;

std::vector<std::string> errorLines(const KvTest::LogCapture& log)
{
    // Text and level of a captured entry share an index, so both are walked together. Dropping the
    // other levels lets tests count errors exactly, whatever else is logged.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < log.lines().size(); ++i)
        if (log.levels()[i] == Log::kError)
            lines.push_back(log.lines()[i]);
    return lines;
}

// Records the arguments of every call and answers a preset value (or throws).
class RecordingCallback : public LUA::LUACallback {
public:
    std::vector<std::vector<LUAValue>> calls;
    // Returned afresh on each call, so a test can change it after registration and the next call
    // from Lua sees the new value.
    LUAValue answer;
    bool throwing = false;

    LUAValue call(const std::vector<LUAValue>& arguments) override
    {
        // Stored before the throw, so a refused call is recorded as well.
        calls.push_back(arguments);
        if (throwing)
            throw std::runtime_error("callback refused");
        return answer;
    }
};

TEST(LUAVM, RunsFragmentsAsFunctionBodies)
{
    LUAVM vm;
    struct Case {
        const char* code;
        const char* result;
    };
    // Strings and numbers come back as text, while a table, a boolean or no value at all gives an
    // empty text.
    const std::vector<Case> cases = {
        {"return 1 + 1", "2"},
        {"local x = 3", ""},
        {"return 'text'", "text"},
        {"return 10 / 4", "2.5"},
        {"return {}", ""},
        {"return true", ""},
        {"return string.upper('abc') .. math.floor(2.7)", "ABC2"},
        {"return table.concat({1, 2, 3}, ',')", "1,2,3"},
    };
    for (const auto& c : cases) {
        // A non-empty start value proves that a fragment without a result, such as "local x = 3",
        // really clears the string rather than leaving it alone.
        std::string result = "unchanged";
        EXPECT_TRUE(vm.executeOneShot(c.code, result)) << c.code;
        EXPECT_EQ(result, c.result) << c.code;
    }
    std::string result;
    // Lua receives the escape \0 and builds three bytes: a, NUL, b. The explicit length 3 below is
    // needed because a plain C string would end at the NUL and compare only "a".
    ASSERT_TRUE(vm.executeOneShot("return 'a\\0b'", result));
    EXPECT_EQ(result, std::string("a\0b", 3));
}

// Goes through three points of failure in turn: compiling the wrapped fragment, running it, and
// running the chunk that defines the wrapper. All three use the same VM, so the final successful
// call also shows that it recovered.
TEST(LUAVM, SyntaxAndRuntimeErrorsAreLoggedAndAnswerFalse)
{
    LUAVM vm;
    {
        KvTest::LogCapture log;
        std::string result = "unchanged";
        EXPECT_FALSE(vm.executeOneShot("return +", result));
        // The fragment did not compile, so nothing ran and the caller's string keeps its old
        // value. A runtime error, by contrast, puts its message there.
        EXPECT_EQ(result, "unchanged");
        const auto lines = errorLines(log);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("LUAVM"), std::string::npos);
        EXPECT_NE(lines[0].find("Error loading lua buffer"), std::string::npos);
        // The doubled backslashes look for a literal backslash and n: the source is logged on one
        // line with its line breaks escaped. The text also shows the wrapper put around each
        // fragment.
        EXPECT_NE(lines[1].find("function oneShotFunction()\\nreturn +\\nend\\n"), std::string::npos) << lines[1];
    }
    {
        KvTest::LogCapture log;
        std::string result;
        EXPECT_FALSE(vm.executeOneShot("error('boom')", result));
        EXPECT_NE(result.find("boom"), std::string::npos);
        const auto lines = errorLines(log);
        ASSERT_EQ(lines.size(), 3u);
        // 2 is LUA_ERRRUN, Lua's status for a runtime error. The two lines after it carry the
        // message and the source.
        EXPECT_NE(lines[0].find("Lua result: 2"), std::string::npos);
        EXPECT_NE(lines[1].find("Return value: "), std::string::npos);
        EXPECT_NE(lines[1].find("boom"), std::string::npos);
        EXPECT_NE(lines[2].find("oneShotFunction"), std::string::npos);
    }
    // A fragment that leaves the wrapper and fails at definition time.
    {
        KvTest::LogCapture log;
        std::string result = "unchanged";
        // Once wrapped, this reads as an empty oneShotFunction, then a bare error('early'), then a
        // function x closed by the wrapper's own end. It compiles, but the error is raised while
        // the chunk is defining things, before oneShotFunction is called, so the result stays
        // unchanged.
        EXPECT_FALSE(vm.executeOneShot("end error('early') function x()", result));
        EXPECT_EQ(result, "unchanged");
        const auto lines = errorLines(log);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("Error executing lua buffer"), std::string::npos);
    }
    // The VM keeps working, with its stack balanced.
    std::string result;
    EXPECT_TRUE(vm.executeOneShot("return 5", result));
    EXPECT_EQ(result, "5");
}

TEST(LUAVM, CallbackArgumentsFollowTheConversionRules)
{
    LUAVM vm;
    RecordingCallback callback;
    callback.answer.type = LUA::lvtString;
    callback.answer.text = "answer";
    ASSERT_TRUE(vm.registerCallback("probe", &callback));
    std::string result;
    // The number cases sit on the edges of the conversion. 7.005 arrives as the integer 7, but
    // 2.995 stays a float although it is just as near to 3, so values slightly below an integer
    // are not rounded up. 2147483647 is still an integer and 2147483648 is a float, the limit
    // being 32 bits. The strings '42' and ' 0x10 ' arrive as the integers 42 and 16, while true
    // and {} arrive as nil.
    ASSERT_TRUE(vm.executeOneShot("return probe(7.005, -3.004, 2.995, '42', 'x', true, nil, {}, 1e12, -1e12,"
                                  " 2147483647, -2147483648, 2147483648, 1/0, 0/0, ' 0x10 ', 1e300)",
                                  result));
    EXPECT_EQ(result, "answer");
    ASSERT_EQ(callback.calls.size(), 1u);
    const auto& args = callback.calls[0];
    // Must stop the test on a mismatch, because the loop below uses the index of an argument to
    // look up its row in the expected table.
    ASSERT_EQ(args.size(), 17u);
    struct Expect {
        LUA::ELUAValueType type;
        std::int32_t intValue;
        double floatValue;
        const char* text;
    };
    // One row per argument, in call order. Only the field that belongs to the row's type is
    // compared; the others are fillers. The lowest integer is written as a subtraction because
    // 2147483648 does not fit an int before the minus sign is applied.
    const Expect expected[] = {
        {LUA::lvtInt, 7, 0, ""},
        {LUA::lvtInt, -3, 0, ""},
        {LUA::lvtFloat, 0, 2.995f, ""},
        {LUA::lvtInt, 42, 0, ""},
        {LUA::lvtString, 0, 0, "x"},
        {LUA::lvtNil, 0, 0, ""},
        {LUA::lvtNil, 0, 0, ""},
        {LUA::lvtNil, 0, 0, ""},
        {LUA::lvtFloat, 0, 1e12f, ""},
        {LUA::lvtFloat, 0, -1e12f, ""},
        {LUA::lvtInt, 2147483647, 0, ""},
        {LUA::lvtInt, -2147483647 - 1, 0, ""},
        {LUA::lvtFloat, 0, 2147483648.0f, ""},
        {LUA::lvtFloat, 0, HUGE_VALF, ""},
        {LUA::lvtFloat, 0, -1, ""}, // NaN, checked below
        {LUA::lvtInt, 16, 0, ""},
        {LUA::lvtFloat, 0, HUGE_VALF, ""},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(args[i].type, expected[i].type);
        if (expected[i].type == LUA::lvtInt) {
            EXPECT_EQ(args[i].intValue, expected[i].intValue);
        } else if (expected[i].type == LUA::lvtString) {
            EXPECT_EQ(args[i].text, expected[i].text);
        } else if (expected[i].type == LUA::lvtFloat && i != 14) {
            // The expected numbers were rounded to float before being widened to double, so
            // casting back restores the same float and exact comparison works. 1e300 is too large
            // for a float and is expected as infinity.
            EXPECT_EQ(args[i].floatValue, static_cast<float>(expected[i].floatValue));
        }
    }
    // Argument 14 is 0/0. NaN is unequal even to itself, so the loop leaves it out and it is
    // tested here.
    EXPECT_TRUE(std::isnan(args[14].floatValue));

    // Answers: nil, a float, an integer.
    struct Answer {
        LUAValue value;
        const char* fragment;
        const char* result;
    };
    // Left as constructed: a default LUAValue reaches Lua as nil.
    LUAValue nil;
    LUAValue half;
    half.type = LUA::lvtFloat;
    half.floatValue = 0.5f;
    LUAValue seven;
    seven.type = LUA::lvtInt;
    seven.intValue = -7;
    // The nil case goes through tostring because a fragment without a value also gives an empty
    // text, and the two could not be told apart. 0.5 is exact in a float, so no rounding digits
    // show up in the text.
    for (const Answer& a : {Answer{nil, "return tostring(probe())", "nil"}, Answer{half, "return probe()", "0.5"},
                            Answer{seven, "return probe() * 2", "-14"}}) {
        callback.answer = a.value;
        ASSERT_TRUE(vm.executeOneShot(a.fragment, result));
        EXPECT_EQ(result, a.result) << a.fragment;
    }
}

// A C++ exception thrown inside a callback has to become a Lua error, with its what() text as the
// message, both for the VM's own protected call and for a pcall written in Lua.
TEST(LUAVM, ACallbackExceptionFailsTheProtectedCall)
{
    KvTest::LogCapture log;
    LUAVM vm;
    RecordingCallback callback;
    callback.throwing = true;
    ASSERT_TRUE(vm.registerCallback("probe", &callback));
    std::string result;
    EXPECT_FALSE(vm.executeOneShot("return probe(1)", result));
    EXPECT_NE(result.find("callback refused"), std::string::npos);
    // Lua's own pcall sees it as an ordinary error.
    ASSERT_TRUE(vm.executeOneShot("local ok, message = pcall(probe) return tostring(ok) .. ':' .. message", result));
    // Full equality, so the message must come without the script position that Lua's error
    // function would put in front.
    EXPECT_EQ(result, "false:callback refused");
    callback.throwing = false;
    EXPECT_TRUE(vm.executeOneShot("return 1", result));
}

TEST(LUAVM, RegistrationAndUnregistration)
{
    LUAVM vm;
    RecordingCallback first;
    RecordingCallback second;
    first.answer.type = LUA::lvtString;
    first.answer.text = "first";
    second.answer.type = LUA::lvtString;
    second.answer.text = "second";
    EXPECT_TRUE(vm.registerCallback("f", &first));
    // A name that is taken is refused, and the first callback stays in place, as the call below
    // confirms.
    EXPECT_FALSE(vm.registerCallback("f", &second));
    std::string result;
    ASSERT_TRUE(vm.executeOneShot("return f()", result));
    EXPECT_EQ(result, "first");
    EXPECT_TRUE(vm.unregisterCallback("f"));
    // The second removal answers false because the name is no longer registered. The Lua global is
    // gone too, so type(f) gives nil.
    EXPECT_FALSE(vm.unregisterCallback("f"));
    ASSERT_TRUE(vm.executeOneShot("return type(f)", result));
    EXPECT_EQ(result, "nil");
    EXPECT_TRUE(vm.registerCallback("f", &second));
    ASSERT_TRUE(vm.executeOneShot("return f()", result));
    EXPECT_EQ(result, "second");

    // reset forgets callbacks and globals.
    ASSERT_TRUE(vm.executeOneShot("kept = 1", result));
    // Afterwards f can be registered again without being unregistered first, which shows that the
    // VM's own record of names was emptied along with the Lua globals.
    vm.reset();
    ASSERT_TRUE(vm.hasState());
    ASSERT_TRUE(vm.executeOneShot("return type(f) .. type(kept)", result));
    EXPECT_EQ(result, "nilnil");
    EXPECT_TRUE(vm.registerCallback("f", &first));
}

TEST(LUAVM, CallFunctionPassesTextsAndReturnsTheResultOrTheError)
{
    LUAVM vm;
    std::string result;
    // The functions are declared without local inside the wrapper, so they become globals once the
    // fragment has run and callFunction can find them by name. Level 0 in error('nope', 0) leaves
    // out the position, which allows the exact comparison with "nope" below.
    ASSERT_TRUE(vm.executeOneShot("function join(a, b) return a .. '+' .. b end "
                                  "function fail() error('nope', 0) end "
                                  "function count(...) return select('#', ...) end",
                                  result));
    EXPECT_TRUE(vm.callFunction("join", {"x", "y"}, result));
    EXPECT_EQ(result, "x+y");
    EXPECT_TRUE(vm.callFunction("count", {"1", "2", "3"}, result));
    EXPECT_EQ(result, "3");
    EXPECT_FALSE(vm.callFunction("fail", {}, result));
    EXPECT_EQ(result, "nope");
    // An unknown name is looked up as nil, and the failure is Lua's own message about calling it,
    // returned in result like any other error.
    EXPECT_FALSE(vm.callFunction("undefinedFunction", {}, result));
    EXPECT_NE(result.find("attempt to call"), std::string::npos);
}

TEST(LUAVM, LoadSourceRunsScriptsAndKeepsTheirGlobals)
{
    KvTest::TempFolder folder("luavm");
    const std::string empty = folder / "empty.lua";
    const std::string script = folder / "functions.lua";
    const std::string broken = folder / "broken.lua";
    KvTest::writeBytes(empty, "");
    KvTest::writeBytes(script, "function plural(n) if tonumber(n) == 1 then return '' end return 's' end\n");
    KvTest::writeBytes(broken, "function (\n");

    LUAVM vm;
    {
        KvTest::LogCapture log;
        Files::File file(empty);
        ASSERT_TRUE(file.open(false));
        EXPECT_TRUE(vm.loadSource(file));
        // An empty script is valid: it succeeds without a log line of any level.
        EXPECT_TRUE(log.lines().empty());
    }
    {
        Files::File file(script);
        ASSERT_TRUE(file.open(false));
        // Reading on from offset 10 would start at "lural(n)" and leave an end without its
        // function, a syntax error. Success therefore proves that loadSource goes back to the
        // start.
        file.seek(10, Utils::RandomAccessStream::seekBegin); // read from the start regardless
        EXPECT_TRUE(vm.loadSource(file));
        std::string result;
        ASSERT_TRUE(vm.executeOneShot("return 'file' .. plural(2) .. ',' .. 'file' .. plural(1)", result));
        EXPECT_EQ(result, "files,file");
    }
    {
        KvTest::LogCapture log;
        Files::File file(broken);
        ASSERT_TRUE(file.open(false));
        EXPECT_FALSE(vm.loadSource(file));
        const auto lines = errorLines(log);
        // One line only, whereas a fragment that does not compile logs a second one with its
        // source.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Error loading lua buffer: "), std::string::npos);
    }
}

// Calls the allocator as Lua does, with user data, block, old size and new size. A null block asks
// for new memory and a new size of 0 frees it.
TEST(LUAVM, AllocatorGrowsInPlaceWithinTheFirstSizeAndAlignsBlocks)
{
    LUAVM vm;
    const std::size_t before = vm.getAllocatedBytes();
    void* block = LUAVM::allocate(&vm, nullptr, 0, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    std::memset(block, 0x5A, 100);
    void* shrunk = LUAVM::allocate(&vm, block, 100, 40);
    EXPECT_EQ(shrunk, block);
    // The caller names 40 as the old size, yet growing back to 100 must not move the block. The
    // allocator thus has to go by the room first given to it, not by the old size it is told.
    void* regrown = LUAVM::allocate(&vm, shrunk, 40, 100);
    EXPECT_EQ(regrown, block);
    void* moved = LUAVM::allocate(&vm, regrown, 100, 1000);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(moved) % alignof(std::max_align_t), 0u);
    // 1000 bytes exceed the first size, so a new block is needed. Byte 99 is the last one filled
    // above, so finding it shows that the contents were carried over to the end.
    EXPECT_EQ(static_cast<unsigned char*>(moved)[99], 0x5A);
    EXPECT_EQ(LUAVM::allocate(&vm, moved, 1000, 0), nullptr);
    // Equal to the starting count only if the move released the old block and the final free gave
    // back everything charged.
    EXPECT_EQ(vm.getAllocatedBytes(), before);
    // Beyond the limit the answer is null, and nothing is charged.
    EXPECT_EQ(LUAVM::allocate(&vm, nullptr, 0, LUAVM::kMemoryLimit + 1), nullptr);
    EXPECT_EQ(vm.getAllocatedBytes(), before);
}

TEST(LUAVM, PanicThrowsTheErrorText)
{
    LUAVM vm;
    // A second, bare state that borrows only the VM's allocator, with the VM as user data. It has
    // to be closed before vm goes out of scope, since its memory is accounted there.
    lua_State* state = lua_newstate(&LUAVM::allocate, &vm);
    ASSERT_NE(state, nullptr);
    lua_atpanic(state, &LUAVM::panic);
    lua_pushstring(state, "unprotected failure");
    try {
        // No protected call is active here, so Lua turns to the panic function. In Lua 5.1 the
        // process exits if that function returns, so throwing is the only way back to the caller.
        lua_error(state);
        FAIL() << "lua_error returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unprotected failure");
    }
    lua_close(state);
}

// Fragments give the same text as the standalone interpreter running them as a function.
TEST(LUAVM, FragmentsMatchTheStandaloneInterpreter)
{
    KV_REQUIRE_TOOL("lua5.1");
    const std::vector<std::string> fragments = {
        "return 1/3",
        "return 2^53",
        "return 10/2",
        "return -0.0",
        "return 1e300 * 1e10",
        "return 123456789012345678",
        "return string.format('%5.2f|%x|%q', 3.14159, 255, 'a\"b')",
        "return ('x'):rep(3) .. #'abc'",
        "return table.concat({math.max(3, 9), math.min(3, 9), math.abs(-2)}, ' ')",
        "local t = {} for i = 1, 5 do t[#t + 1] = i * i end return table.concat(t, ',')",
        "return string.gsub('hello world', 'o', '0')",
        "return tostring(nil) .. tostring(1 == 1)",
        "return 7 % 3, 'ignored'",
        "return math.floor(-3.5) .. ':' .. math.ceil(-3.5)",
        "return string.byte('A') + 0.25",
    };
    KvTest::TempFolder folder("luacompare");
    LUAVM vm;
    for (const std::string& fragment : fragments) {
        SCOPED_TRACE(fragment);
        std::string ours;
        ASSERT_TRUE(vm.executeOneShot(fragment, ours));
        const std::string path = folder / "fragment.lua";
        // The script copies the VM's rules: the fragment becomes a function body, only the first
        // result is kept, and anything but a string or number prints nothing. So "return 7 % 3,
        // 'ignored'" gives 1 on both sides. io.write adds no line break, so the outputs can be
        // compared as they are.
        KvTest::writeBytes(path, "local function f()\n" + fragment +
                                     "\nend\nlocal r = f()\nif type(r) == 'string' or type(r) == 'number' then "
                                     "io.write(r) end\n");
        const auto run = KvTest::runTool("lua5.1", {path});
        // Without this check a script that failed would pass for one with an empty result.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ours, run.out);
    }
}

// The pattern functions are the program's own (bounded) ones: on a table of patterns they
// answer as Lua 5.1's own string library does, results and errors alike.
TEST(LUAVM, PatternFunctionsAnswerAsLuaDoes)
{
    // Turns all results of a call into one text with their types, so string.find('hello', 'l+')
    // becomes "number:3,number:4". Counting with select('#', ...) keeps nil results, which the
    // length of a table could miss.
    const std::string show = "function show(...) local t = {} for i = 1, select('#', ...) do "
                             "t[#t + 1] = type((select(i, ...))) .. ':' .. tostring((select(i, ...))) end "
                             "return table.concat(t, ',') end";
    // Calls that are meant to fail are wrapped in pcall, which makes the error message an ordinary
    // result that show can print and the test can compare.
    const std::vector<std::string> calls = {
        // find: plain and pattern, init, anchors, captures, classes, sets, balance, frontier
        "string.find('hello world', 'o w')", "string.find('hello', 'l+')", "string.find('hello', '(l)(l)')",
        "string.find('hello', '()ll()')", "string.find('abc', '', 10)", "string.find('abc', 'b', -1)",
        "string.find('abc', 'b', -10)", "string.find('a.b', '.', 1, true)", "string.find('a+b', '+', 1, true)",
        "string.find('a+b', 'x', 1, true)", "string.find('hello', '^h')", "string.find('hello', '^e')",
        "string.find('hello', 'o$')", "string.find('x$y', '$y')", "string.find('f(a(b)c)d', '%b()')",
        "string.find('THE (quick) fox', '%f[%a]%a+', 5)", "string.find('aaa', 'a-b')",
        "string.find('abcabc', '(abc)%1')", "string.find('[x]', '[%]]')", "string.find('a-z', '[a%-z]+')",
        "string.find('hello', '[^l]+', 3)", "string.find('a\\0b', '%z')", "string.find('hello', 'l*', 4)",
        "string.find('', '')", "string.find('abc', 'c?$')", "string.find('  x  ', '%S')",
        "('hello'):find('l', 1, true)",
        // match
        "string.match('key = value', '(%w+)%s*=%s*(%w+)')", "string.match('2024-05-06', '(%d+)-(%d+)-(%d+)')",
        "string.match('hello', '.-(l+)(.*)')", "string.match('path/to/file.txt', '([^/\\\\]*)$')",
        "string.match('  trim  ', '^%s*(.-)%s*$')", "string.match('abc', '()b()')", "string.match('x', 'y')",
        "string.match('AbC', '%u%l%u')", "string.match('a1_ ', '[%w_]+')", "string.match('0x1F', '0x(%x+)')",
        "string.match('(nested (parens))', '%((.*)%)')", "string.match('abc', 'a(b?)c')",
        // gmatch, with empty matches and the literal '^'
        "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
        "return unpack(t) end)()",
        "(function() local t = {} for w in string.gmatch('abc', 'x*') do t[#t + 1] = '[' .. w .. ']' end "
        "return unpack(t) end)()",
        "(function() local t = {} for p in string.gmatch('a^b', '^') do t[#t + 1] = p end return #t end)()",
        "(function() local t = {} for a, b in ('one two'):gmatch('()(%a+)') do t[#t + 1] = a .. b end "
        "return unpack(t) end)()",
        // gsub: strings, %0 %1 %%, empty pattern, max, table, function, false, anchor, number
        "string.gsub('hello world', 'o', '0')", "string.gsub('hello', 'l', '%0%0')",
        "string.gsub('hello world', '(%w+)', '<%1>')", "string.gsub('abc', '%w', '%%')",
        "string.gsub('hello', '', '-')", "string.gsub('hello', 'l', 'L', 1)",
        "string.gsub('hello world', '%w+', {hello = 'HI'})",
        "string.gsub('abc', '%w', function(c) return c:upper() .. '.' end)",
        "string.gsub('abc', '%w', function() return false end)", "string.gsub('abc', '^a', 'x')",
        "string.gsub('abc', 'b', 5)", "string.gsub('abc', '(b)', '%x')", "string.gsub('a b', '%s+$', '')",
        "string.gsub('abc', '()', '%1')",
        // errors
        "pcall(string.find, 'a', '%')", "pcall(string.find, 'a', '[a')", "pcall(string.find, 'a', '(()')",
        "pcall(string.find, 'a', '%1')", "pcall(string.find, 'a', 'a)')", "pcall(string.find, 'a', '%b')",
        "pcall(string.find, 'a', '%fx')", "pcall(string.gsub, 'a', 'a', {a = true})",
        "pcall(string.gsub, 'a', 'a', true)", "pcall(string.gsub, 'a', '(a)', '%2')",
        "pcall(string.match, 'a', '(((((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))))')",
        "pcall(string.find, nil, 'a')", "pcall(string.gmatch, 'a')",
    };
    // A plain state with the standard libraries, so its string functions are those of the linked
    // Lua library and serve as the yardstick.
    lua_State* reference = luaL_newstate();
    ASSERT_NE(reference, nullptr);
    luaL_openlibs(reference);
    ASSERT_EQ(luaL_dostring(reference, show.c_str()), 0);
    LUAVM vm;
    std::string ignored;
    // show stays behind as a global, so each call below can use it.
    ASSERT_TRUE(vm.executeOneShot(show, ignored));
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        const std::string code = "return show(" + call + ")";
        std::string ours;
        EXPECT_TRUE(vm.executeOneShot(code, ours)) << ours;
        ASSERT_EQ(luaL_dostring(reference, code.c_str()), 0) << lua_tostring(reference, -1);
        const char* theirs = lua_tostring(reference, -1);
        // theirs points into memory owned by the reference state, so it has to be compared before
        // the stack is cleared.
        EXPECT_EQ(ours, theirs ? theirs : "");
        // Removes this round's result, so that the next one starts from an empty stack.
        lua_settop(reference, 0);
    }
    lua_close(reference);
}

} // namespace
