// kvtool's shared option loop: options with and without values, positional arguments in
// order, "--", and the one report every command gives an unknown option or a missing value.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok = false;
    bool verbose = false;
    std::string log;
    std::uint32_t count = 0;
    std::vector<std::string> positional;
    std::string err;
};

// A command "test" with a flag, a text option and a checked number.
Parsed parse(const std::vector<std::string>& args, bool takesPositional = true)
{
    Parsed parsed;
    const std::vector<KvTool::CommandOption> options = {
        KvTool::flagOption("--verbose", parsed.verbose),
        KvTool::textOption("--log", parsed.log),
        {"--count", true,
         [&parsed](const std::string& text) {
             if (KvTool::parseNumber(text, parsed.count) && parsed.count <= 10)
                 return true;
             std::cerr << "kvtool test: bad count '" << text << "'\n";
             return false;
         }},
    };
    testing::internal::CaptureStderr();
    parsed.ok = KvTool::parseCommandLine("test", args, options, takesPositional ? &parsed.positional : nullptr);
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(CommandLine, ReadsOptionsAndKeepsPositionalArgumentsInOrder)
{
    // A value is the next argument whatever it looks like; an empty argument is positional.
    const Parsed parsed = parse({"a", "--log", "--verbose", "b", "--count", "7", "", "--", "--verbose", "-"});
    EXPECT_TRUE(parsed.ok) << parsed.err;
    EXPECT_EQ(parsed.log, "--verbose");
    EXPECT_FALSE(parsed.verbose);
    EXPECT_EQ(parsed.count, 7u);
    EXPECT_EQ(parsed.positional, (std::vector<std::string>{"a", "b", "", "--verbose", "-"}));
    EXPECT_EQ(parsed.err, "");

    const Parsed flag = parse({"--verbose", "--verbose"});
    EXPECT_TRUE(flag.ok);
    EXPECT_TRUE(flag.verbose);
}

TEST(CommandLine, RefusesBadArgumentsWithOneReportAndStopsThere)
{
    struct Case {
        std::vector<std::string> args;
        bool takesPositional;
        std::string err;
    };
    const Case cases[] = {
        {{"a", "--fast", "--count", "x"}, true, "kvtool test: unknown or incomplete option '--fast'\n"},
        {{"a", "--log"}, true, "kvtool test: unknown or incomplete option '--log'\n"},
        {{"-v"}, true, "kvtool test: unknown or incomplete option '-v'\n"},
        {{"--log=x"}, true, "kvtool test: unknown or incomplete option '--log=x'\n"},
        {{"--count", "11", "--fast"}, true, "kvtool test: bad count '11'\n"},
        {{"--verbose", "a"}, false, "kvtool test: unexpected argument 'a'\n"},
        {{"--", "--verbose"}, false, "kvtool test: unexpected argument '--verbose'\n"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.args, c.takesPositional);
        EXPECT_FALSE(parsed.ok) << c.err;
        EXPECT_EQ(parsed.err, c.err);
    }
}

} // namespace
