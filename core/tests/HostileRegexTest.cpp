// Subjects that the regular-expression engine must refuse with an error rather than crash
// on: invalid UTF-8, catastrophic backtracking and recursion over a long subject. A file of
// its own, so that the sanitizer builds, which run only this test of the suite, compile it
// in a batch with the other test files (the rest of the suite compiles alone; see
// core/CMakeLists.txt).
#include "core/src/Regex.h"
#include "core/src/RegexMatch.h"

#include <gtest/gtest.h>

#include <string>

using Utils::Regex;
using Utils::RegexMatch;

TEST(Regex, HostileSubjectsEndWithAnErrorNotACrash)
{
    RegexMatch match;
    // Invalid UTF-8 in UTF-8 mode.
    Regex utf8("a", true);
    EXPECT_FALSE(match.run(utf8, "a\xFF"));
    EXPECT_EQ(match.getError(), PCRE_ERROR_BADUTF8);

    // Catastrophic backtracking stops at the match limit.
    Regex nested("(a+)+$");
    EXPECT_FALSE(match.run(nested, std::string(40, 'a') + "b"));
    EXPECT_TRUE(match.getError() == PCRE_ERROR_MATCHLIMIT || match.getError() == PCRE_ERROR_RECURSIONLIMIT)
        << match.getError();

    // Deep recursion over a long subject stops at the recursion limit instead of
    // overflowing the stack.
    Regex repeated("(a|b)*c");
    EXPECT_FALSE(match.run(repeated, std::string(200000, 'a')));
    EXPECT_NE(match.getError(), 0);
    EXPECT_TRUE(match.getCaptures().empty());
}
