/*
 * Checks the template language from text to result. templateParser turns a text into a tree,
 * describeTemplate prints that tree as a compact shape, and evaluating it against a VariableSet
 * gives the final string. TemplateTestHost plays the owner of the trees: it holds global variables
 * and named strings, runs code parts and hands out ring strings for computed results. Malformed
 * text fails at parsing with a null tree, whereas undefined or looping names still evaluate and
 * leave a marker in the output.
 */
#include "testsupport/LogCapture.h"
#include "settings/src/StringEntry.h"
#include "settings/src/TemplateParser.h"
#include "settings/src/TokenStringID.h"
#include "settings/tests/TemplateTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using KvTest::describeTemplate;
using KvTest::TemplateTestHost;
using Translation::templateParser;
using Translation::VariableSet;

// In a shape, L is literal text, V a variable, X code, S a reference to a named string, and C
// several parts in order. A single part stands without C, so "$(A)" is V(L"A") while "x$(A)" would
// need a C.
struct ParseCase {
    const char* text;
    const char* shape; // "null" when the text must fail
};

TEST(TemplateParser, ParsesTheLanguageIntoTheExpectedTrees)
{
    const std::vector<ParseCase> cases = {
        {"", "L\"\""},
        {"plain text", "L\"plain text\""},
        {"$(A)", "V(L\"A\")"},
        {"x$(A)y", "C(L\"x\",V(L\"A\"),L\"y\")"},
        {"$$(A)", "C(L\"$\",V(L\"A\"))"},
        {"cost: 5$", "L\"cost: 5$\""},
        {"$x", "L\"$x\""},
        {"$()", "V(L\"\")"},
        {"$(A)B)", "C(V(L\"A\"),L\"B)\")"},
        {"} ] )", "L\"} ] )\""},
        {"${ x }", "X(L\" x \")"},
        {"$[ID]", "S(L\"ID\")"},
        {"$(Name$(N))", "V(C(L\"Name\",V(L\"N\")))"},
        {"$[$(ID)]", "S(V(L\"ID\"))"},
        // A closer counts only at its own level.
        {"$(a${b)c})", "V(C(L\"a\",X(L\"b)c\")))"},
        {"${t = {1}}", "C(X(L\"t = {1\"),L\"}\")"},
        {"\xC3\xA4$(\xC3\xB6)", "C(L\"\xC3\xA4\",V(L\"\xC3\xB6\"))"},
        // Malformed: an opener without its closer.
        {"$(A", "null"},
        {"abc$(", "null"},
        {"x$(a${b)", "null"},
        {"$[a$(b]", "null"},
        {"${", "null"},
    };
    TemplateTestHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A non-null start value that is not dereferenced. The parser must overwrite it on success
        // and on failure, so a forgotten assignment cannot pass for the expected null.
        const char* end = reinterpret_cast<const char*>(1);
        const auto root = templateParser(&host, c.text, '\0', end);
        EXPECT_EQ(describeTemplate(root.get()), c.shape);
        if (root) {
            // On success the pointer refers to the caller's own text, at its closing zero, which
            // shows that everything was consumed.
            EXPECT_EQ(end, c.text + std::strlen(c.text));
            EXPECT_EQ(root->getOwner(), &host);
        } else {
            EXPECT_EQ(end, nullptr);
        }
    }
    EXPECT_EQ(Translation::openerKind("$("), 1);
    EXPECT_EQ(Translation::openerKind("${"), 2);
    EXPECT_EQ(Translation::openerKind("$["), 3);
    EXPECT_EQ(Translation::openerKind("$x"), 0);
    // A lone "$" is followed by the end of the string and counts as ordinary text.
    EXPECT_EQ(Translation::openerKind("$"), 0);
}

TEST(TemplateParser, StopsAtTheTerminatorOfAnInnerLevel)
{
    TemplateTestHost host;
    const char* text = "a$(b)c]rest";
    const char* end = nullptr;
    const auto root = templateParser(&host, text, ']', end);
    ASSERT_NE(root, nullptr);
    // The end pointer stays on the terminator and not behind it: in "a$(b)c]rest" the bracket has
    // index 6. What follows is left to the caller.
    EXPECT_EQ(end, text + 6);
    EXPECT_EQ(describeTemplate(root.get()), "C(L\"a\",V(L\"b\"),L\"c\")");
}

TEST(TemplateParser, NestingIsLimitedTo64Levels)
{
    TemplateTestHost host;
    // Tries both sides of the limit, 64 and 65, and 1000 as a depth far beyond it. Two levels
    // would read "$($(x))".
    for (const int levels : {1, 63, 64, 65, 1000}) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "$(";
        text += "x";
        text += std::string(static_cast<std::size_t>(levels), ')');
        const char* end = nullptr;
        const auto root = templateParser(&host, text.c_str(), '\0', end);
        EXPECT_EQ(root != nullptr, levels <= Translation::kMaxTemplateNesting) << levels;
    }
}

TEST(TemplateEvaluation, VariablesComeFromLocalsThenParentsThenGlobals)
{
    TemplateTestHost host;
    host.globals.set("A", "global-a");
    host.globals.set("G", "global-g");
    VariableSet parent;
    parent.set("P", "parent-p");
    parent.set("G", "parent-g");
    // Keeps the parent's address for lookups, so parent has to be declared first and outlive
    // locals.
    VariableSet locals(&parent);
    locals.set("A", "local-a");
    locals.set("N", "2");
    // Found through "$(Name$(N))": the inner variable gives "2", the finished name is "Name2", and
    // its value is "second".
    locals.set("Name2", "second");
    locals.set("", "empty-name");

    struct Case {
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"$(A)", "local-a"},
        {"$(G)", "parent-g"},
        {"$(P)", "parent-p"},
        {"$(Missing)", "[UDV:Missing]"},
        {"$()", "empty-name"},
        {"$(Name$(N))", "second"},
        {"[$(A)|$(G)|$(Missing)]", "[local-a|parent-g|[UDV:Missing]]"},
        {"", ""},
        {"no openers", "no openers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.expand(c.text, locals), c.expected) << c.text;

    // Without the local empty name, "$()" is undefined.
    EXPECT_EQ(host.expand("$()"), "[UDV:]");
    // Only the global set holds it.
    EXPECT_EQ(host.expand("$(A)"), "global-a");
}

// Compares addresses, not text. Literals and found variables return a reference to the string that
// already exists, so no ring string is used, and that reference depends on the tree or the
// variable set staying alive.
TEST(TemplateEvaluation, LiteralsAndFoundVariablesAreReturnedInPlace)
{
    TemplateTestHost host;
    VariableSet locals;
    locals.set("A", "value");
    const char* end = nullptr;
    const auto literal = templateParser(&host, "just text", '\0', end);
    const auto variable = templateParser(&host, "$(A)", '\0', end);
    // Taken after parsing, so the difference counts evaluation alone.
    const int before = host.ringStringsHandedOut;
    EXPECT_EQ(&variable->evaluate(locals), &locals.find("A"));
    EXPECT_EQ(&literal->evaluate(locals), &literal->evaluate(locals));
    EXPECT_EQ(host.ringStringsHandedOut, before);
}

TEST(TemplateEvaluation, StringReferencesCodeAndEntries)
{
    TemplateTestHost host;
    ASSERT_TRUE(host.addString("Greeting", "Hello, $(Name)!"));
    ASSERT_TRUE(host.addString("Which", "Greeting"));
    // The opener has no closer, so adding the string is refused at once and not when it is first
    // used.
    ASSERT_FALSE(host.addString("Broken", "$(Name"));
    VariableSet locals;
    locals.set("Name", "Ann");
    locals.set("Count", "3");
    EXPECT_EQ(host.expand("<$[Greeting]>", locals), "<Hello, Ann!>");
    // The inner reference is resolved first: Which gives "Greeting", which then names the string
    // to expand. The caller's locals reach that string too, hence "Ann".
    EXPECT_EQ(host.expand("$[$[Which]]", locals), "Hello, Ann!");
    EXPECT_EQ(host.expand("$[Nope]", locals), "[UDS:Nope]");
    // The code keeps its blanks; it sees the variables as Lua locals and in Vars.
    EXPECT_EQ(host.expand("${ return Count + 1 }", locals), "4");
    EXPECT_EQ(host.codeSeen.back(), " return Count + 1 ");
    EXPECT_EQ(host.expand("${return Vars.Name .. \"$(Count)\"}", locals), "Ann3");

    const char* end = nullptr;
    Translation::StringEntry entry(&host, "ID", "x$(Name)", templateParser(&host, "x$(Name)", '\0', end));
    EXPECT_EQ(entry.getID(), "ID");
    EXPECT_EQ(entry.getSource(), "x$(Name)");
    EXPECT_EQ(entry.evaluate(locals), "xAnn");
}

TEST(TemplateEvaluation, AStringReachingItselfEndsWithALoopMarker)
{
    KvTest::LogCapture log;
    TemplateTestHost host;
    ASSERT_TRUE(host.addString("Self", "x$[Self]"));
    ASSERT_TRUE(host.addString("Ping", "p$[Pong]"));
    ASSERT_TRUE(host.addString("Pong", "q$[Ping]"));
    const std::string self = host.expand("$[Self]");
    // Every pass through Self adds one "x" before descending, so the output shows exactly
    // kMaxNesting passes and then the marker.
    EXPECT_EQ(self, std::string(Translation::TokenStringID::kMaxNesting, 'x') + "[LOOP:Self]");
    const std::string pingPong = host.expand("$[Ping]");
    // The letters p and q alternate for 32 steps. Ping has the odd steps, so the 33rd is Ping
    // again and its name is in the marker.
    EXPECT_EQ(pingPong.size(), 32 + std::string("[LOOP:Ping]").size());
    EXPECT_EQ(pingPong.substr(0, 4), "pqpq");
    bool logged = false;
    // Levels and lines are parallel lists, so one index gives the severity and the text of the
    // same message.
    for (std::size_t i = 0; i < log.lines().size(); ++i)
        logged = logged || (log.levels()[i] == Log::kError && log.lines()[i].find("Self") != std::string::npos);
    EXPECT_TRUE(logged);
    // The guard unwinds: the next evaluation starts from zero again.
    ASSERT_TRUE(host.addString("Plain", "ok"));
    EXPECT_EQ(host.expand("$[Plain]"), "ok");
}

// Ring strings are reused once the ring has gone round, so a container must copy each part before
// evaluating the next. Holding references would let late results overwrite early ones.
TEST(TemplateEvaluation, AContainerSurvivesInnerResultsFillingTheWholeRing)
{
    TemplateTestHost host;
    // 600 undefined variables each take a ring string: more than the ring holds.
    std::string text = "begin";
    std::string expected = "begin";
    for (int i = 0; i < 600; ++i) {
        text += "$(U" + std::to_string(i) + ")";
        expected += "[UDV:U" + std::to_string(i) + "]";
    }
    text += "end";
    expected += "end";
    // Nested containers inside a container of its own.
    const std::string outer = "<" + text + "|$(Z$(Y))>";
    // The undefined Y becomes part of the outer name, "Z[UDV:Y]", which is undefined in turn and
    // is wrapped in a marker of its own.
    EXPECT_EQ(host.expand(outer), "<" + expected + "|[UDV:Z[UDV:Y]]>");
}

} // namespace
