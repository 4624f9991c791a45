#include "core/src/Regex.h"
#include "testsupport/Prerequisites.h"
#include "core/src/RegexMatch.h"

#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

using Utils::Regex;
using Utils::RegexMatch;

namespace {

struct Row {
    const char* pattern;
    const char* subject;
    bool caseSensitive;
    bool utf8;
};

// Patterns of the kinds that branding and translation data carry. The subjects hold no
// line break, and no pattern matches the empty string or crosses a line break (both
// would defeat the grep comparison below).
const Row kRows[] = {
    {R"((\d+)-(\d+))", "tel 123-4567 x", true, false},
    {R"((a)(b)?)", "a", true, false},
    {R"((a)|(b))", "b", true, false},
    {R"(abc)", "xxABCxx", false, false},
    {R"(abc)", "xxABCxx", true, false},
    {R"(^Canon(?: EOS)? (\w+))", "Canon EOS 5D Mark II", false, false},
    {R"(^Canon(?: EOS)? (\w+))", "My Canon EOS 5D", false, false},
    {R"((?<make>[A-Z][a-z]+)\s+(?<model>\S+))", "NIKON CORPORATION D70", false, false},
    {R"((x+)(x*))", "axxxxb", true, false},
    {R"(colou?r)", "The COLOR red", false, false},
    {R"((\w+)@(\w+)\.com$)", "mail bob@example.com", true, false},
    {R"((\w+)@(\w+)\.com$)", "mail bob@example.com.", true, false},
    {R"(a{2,3}(b|c))", "aaaac", true, false},
    {R"((\w+)(?=\s*=))", "key = value", true, false},
    {R"((\w)\1)", "abccd", true, false},
    {R"((ab|a)(bc)?)", "abc", true, false},
    {R"((\S+) (\S+)$)", "DSC 0001 JPG", true, false},
    {R"((é+)(t?))", "café été", true, true},
    {R"((É)t(É))", "en été", false, true},
    {R"(\bIMG_(\d{4})\.(jpe?g)\b)", "dir/img_0042.JPEG x", false, false},
    {R"(xyz)", "abc", true, false},
};

// Runs GNU grep -P on one record; returns its output, or nullopt when grep is missing.
std::optional<KvTest::ToolResult> grep(const Row& row, std::vector<std::string> options, const std::string& pattern,
                                          const std::string& record)
{
    KvTest::TempFile input("kv_regex_grep_input");
    input.write(record);
    std::vector<std::string> args{"grep", "-P"};
    if (!row.caseSensitive) args.emplace_back("-i");
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("-e");
    args.push_back(pattern);
    args.push_back(input.path());
    const std::string locale = row.utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C";
    KvTest::ToolOptions toolOptions;
    toolOptions.inputPath = "/dev/null";
    toolOptions.environment = {locale};
    KvTest::ToolResult out = KvTest::runToolWith(args, toolOptions);
    if (!out.started) return std::nullopt;
    return out;
}

} // namespace

TEST(Regex, AgreesWithGrepOnMatchesAndCaptures)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.pattern) + " on " + row.subject);
        Regex regex;
        ASSERT_TRUE(regex.compile(row.pattern, row.caseSensitive, row.utf8)) << regex.getErrorText();
        RegexMatch match;
        const bool matched = match.run(regex, row.subject);
        EXPECT_EQ(match.isMatched(), matched);
        EXPECT_EQ(match.getError(), 0);

        // The whole match: the first match grep -o prints.
        const auto whole = grep(row, {"-o"}, row.pattern, std::string(row.subject) + "\n");
        if (!whole) KV_SKIP_OR_FAIL() << "grep is not available";
        ASSERT_NE(whole->exitCode, 2) << "grep rejected the pattern";
        EXPECT_EQ(matched, whole->exitCode == 0);
        if (!matched) {
            EXPECT_TRUE(match.getCaptures().empty());
            continue;
        }
        const std::string firstLine = whole->out.substr(0, whole->out.find('\n'));
        ASSERT_FALSE(match.getCaptures().empty());
        EXPECT_EQ(match.getCaptures()[0], firstLine);

        // Each subpattern: grep confirms that, in the first match of the pattern, group i
        // holds exactly our capture (or did not take part when ours is empty). The record
        // is the subject, a line break and our capture; the atomic group fixes the first
        // match as an unanchored search finds it.
        const int groups = regex.getCaptureCount();
        EXPECT_LE(match.getCaptures().size(), static_cast<std::size_t>(groups) + 1);
        for (int i = 1; i <= groups; ++i) {
            const std::string ours = static_cast<std::size_t>(i) < match.getCaptures().size()
                                         ? match.getCaptures()[static_cast<std::size_t>(i)]
                                         : std::string();
            const std::string n = std::to_string(i);
            const std::string probe = "(?m)\\A(?>.*?(?:" + std::string(row.pattern) + "))[^\\n]*\\n(?-i:(?(" + n +
                                      ")\\" + n + "|))\\z";
            const auto check = grep(row, {"-z", "-c"}, probe, std::string(row.subject) + "\n" + ours + std::string(1, '\0'));
            ASSERT_TRUE(check);
            EXPECT_EQ(check->out, "1\n") << "group " << i << " is \"" << ours << "\" here, grep disagrees";
        }
    }
}

TEST(Regex, KnownMatches)
{
    RegexMatch match;
    Regex optional("(a)(b)?");
    ASSERT_TRUE(match.run(optional, "a"));
    EXPECT_EQ(match.getCaptures(), (std::vector<std::string>{"a", "a"}));

    Regex alternatives("(a)|(b)");
    ASSERT_TRUE(match.run(alternatives, "b"));
    EXPECT_EQ(match.getCaptures(), (std::vector<std::string>{"b", "", "b"}));

    Regex caseless("abc");
    EXPECT_FALSE(caseless.isCaseSensitive());
    EXPECT_TRUE(match.run(caseless, "xABCx"));
    EXPECT_EQ(match.getCaptures(), std::vector<std::string>{"ABC"});

    EXPECT_FALSE(match.run(caseless, "xyz"));
    EXPECT_FALSE(match.isMatched());
    EXPECT_EQ(match.getError(), 0);
    EXPECT_TRUE(match.getCaptures().empty());

    // The subject's length counts, not a zero byte inside it.
    Regex afterZero("b$");
    EXPECT_TRUE(match.run(afterZero, std::string_view("a\0b", 3)));

    // The empty pattern of a default regex matches the empty string at the start.
    Regex empty;
    EXPECT_TRUE(empty.isCompiled());
    EXPECT_TRUE(match.run(empty, "abc"));
    EXPECT_EQ(match.getCaptures(), std::vector<std::string>{""});
}

TEST(Regex, CompileErrorsKeepTheEngineMessage)
{
    Regex regex;
    EXPECT_FALSE(regex.compile("(abc", true, false));
    EXPECT_FALSE(regex.isCompiled());
    EXPECT_FALSE(regex.getErrorText().empty());
    EXPECT_NE(regex.getErrorCode(), 0);
    EXPECT_EQ(regex.getErrorOffset(), 4);
    EXPECT_EQ(regex.getPattern(), "(abc");

    RegexMatch match;
    EXPECT_FALSE(match.run(regex, "abc"));
    EXPECT_EQ(match.getError(), 0);
    EXPECT_TRUE(match.getCaptures().empty());

    // A zero byte would silently cut the pattern short: refused.
    EXPECT_FALSE(regex.compile(std::string_view("ab\0c", 4), true, false));
    EXPECT_FALSE(regex.isCompiled());

    // A later success clears code and offset.
    EXPECT_TRUE(regex.compile("a(b)", true, false));
    EXPECT_EQ(regex.getErrorCode(), 0);
    EXPECT_EQ(regex.getErrorOffset(), 0);
    EXPECT_EQ(regex.getCaptureCount(), 1);
}

TEST(Regex, CloneAndCopyKeepPatternAndFlags)
{
    Regex original;
    ASSERT_TRUE(original.compile("(é)", true, true));
    const Regex copy = original.clone();
    EXPECT_EQ(copy.getPattern(), "(é)");
    EXPECT_TRUE(copy.isCaseSensitive());
    EXPECT_TRUE(copy.isUtf8());
    EXPECT_TRUE(copy.isCompiled());
    EXPECT_NE(copy.getCompiled(), original.getCompiled());

    Regex target("zzz");
    original.copyTo(target);
    EXPECT_EQ(target.getPattern(), "(é)");
    RegexMatch match;
    EXPECT_FALSE(match.run(target, "\xC3\x89")); // É: case-sensitive now
    EXPECT_TRUE(match.run(target, "\xC3\xA9"));
}

TEST(Regex, ManySubpatternsAreAllReported)
{
    std::string pattern;
    for (int i = 0; i < 120; ++i) pattern += "(.)";
    std::string subject;
    for (int i = 0; i < 120; ++i) subject += static_cast<char>('a' + i % 26);
    Regex regex;
    ASSERT_TRUE(regex.compile(pattern, true, false));
    RegexMatch match;
    ASSERT_TRUE(match.run(regex, subject));
    ASSERT_EQ(match.getCaptures().size(), 121u);
    EXPECT_EQ(match.getCaptures()[120], std::string(1, 'a' + 119 % 26));
}
