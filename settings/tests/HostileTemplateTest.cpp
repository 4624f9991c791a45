#include "settings/src/TemplateParser.h"
#include "settings/tests/TemplateTestHost.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using KvTest::serializeTemplate;
using KvTest::TemplateTestHost;
using Translation::templateParser;

// Random templates over the construct bytes: each parses into a tree that writes back as
// the same text, or fails as a whole; evaluating a parsed tree (with code and strings
// answered by the double) never crashes.
TEST(HostileTemplate, RandomTemplatesParseOrFailCleanly)
{
    class EchoHost : public TemplateTestHost {
    public:
        const std::string& evaluateCode(const Translation::VariableSet&, const std::string& code) override
        {
            std::string& result = nextResultString();
            result = "{" + code + "}";
            return result;
        }
    } host;
    host.globals.set("a", "A");
    host.globals.set("ab", "$(a)");
    ASSERT_TRUE(host.addString("a", "$[b]"));
    ASSERT_TRUE(host.addString("b", "[$(a)$[a]]"));

    static const char kAlphabet[] = "$(){}[]ab";
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> letter(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<int> length(0, 48);
    int parsed = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += kAlphabet[letter(random)];
        const char* end = nullptr;
        const auto root = templateParser(&host, text.c_str(), '\0', end);
        if (!root) {
            ASSERT_EQ(end, nullptr) << text;
            continue;
        }
        ++parsed;
        ASSERT_EQ(end, text.c_str() + text.size()) << text;
        ASSERT_EQ(serializeTemplate(root.get()), text);
        root->evaluate(Translation::VariableSet::empty());
    }
    // Both outcomes occur in quantity.
    EXPECT_GT(parsed, 10000);
    EXPECT_LT(parsed, 90000);
}

TEST(HostileTemplate, DeepOpenersFailWithoutExhaustingTheStack)
{
    TemplateTestHost host;
    for (const char* opener : {"$(", "${", "$["}) {
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += opener;
        const char* end = nullptr;
        EXPECT_EQ(templateParser(&host, text.c_str(), '\0', end), nullptr);
        EXPECT_EQ(end, nullptr);
    }
}

} // namespace
