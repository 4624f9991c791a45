/*
 * Checks path-addressed settings storage from the bottom up: text helpers first, then a single
 * typed value, then a tree of groups holding such values. The helper tests compare number
 * formatting and parsing with the C library where its result is defined, and with fixed clamped
 * results elsewhere. The tree tests pass slash-separated paths to a root group and look at what
 * was created, found or removed. Later assertions in a tree test depend on the groups and values
 * left by earlier ones, so their order matters.
 */
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationText.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Configuration::Group;
using Configuration::Value;

// Leading slashes are skipped, the head runs to the next slash, and just that one slash is dropped
// before the rest. So "a//b" leaves "/b", whose extra slash counts as a leading one when the rest
// is split in turn.
TEST(ConfigurationText, SplitPath)
{
    const struct {
        const char* path;
        const char* head;
        const char* rest;
    } cases[] = {
        {"", "", ""},
        {"/", "", ""},
        {"///", "", ""},
        {"a", "a", ""},
        {"a/b/c", "a", "b/c"},
        {"//a/b", "a", "b"},
        {"a//b", "a", "/b"},
        {"a/", "a", ""},
        {"/a/", "a", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with junk so that a row expecting "" fails if splitPath leaves a
        // string untouched.
        std::string head = "junk", rest = "junk";
        Configuration::splitPath(c.path, head, rest);
        EXPECT_EQ(head, c.head) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
}

TEST(ConfigurationText, IntAndFloatToString)
{
    EXPECT_EQ(Configuration::intToString(0), "0");
    EXPECT_EQ(Configuration::intToString(-5), "-5");
    EXPECT_EQ(Configuration::intToString(1234567), "1234567");
    // The minimum has no positive counterpart in 32 bits, so a conversion that negates first and
    // then prints digits would overflow here.
    EXPECT_EQ(Configuration::intToString(std::numeric_limits<std::int32_t>::min()), "-2147483648");

    // The rows cover both sides of the switch between plain and exponent form at six significant
    // digits: 123456 stays plain while 1234567 rounds to 1.23457e+06, and 0.0001 stays plain while
    // 0.00001 becomes 1e-05.
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.5f, "0.5"}, {0.0f, "0"}, {-2.75f, "-2.75"}, {100.0f, "100"}, {1.0f / 3.0f, "0.333333"},
        {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"}, {0.0001f, "0.0001"}, {0.00001f, "1e-05"},
        {3.4028235e38f, "3.40282e+38"}, {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& f : floats) {
        EXPECT_EQ(Configuration::floatToString(f.value), f.text);
        // printf's "%g" is the reference.
        char reference[64];
        std::snprintf(reference, sizeof reference, "%g", static_cast<double>(f.value));
        EXPECT_EQ(Configuration::floatToString(f.value), reference);
    }
}

TEST(ConfigurationText, ReadIntAsAtoiWithClamping)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"42", 42}, {" 42abc", 42}, {"\t\n-17", -17}, {"+8", 8}, {"abc", 0}, {"", 0}, {"-", 0}, {"--5", 0},
        {"12abc", 12}, {"0x10", 0}, {"2147483647", 2147483647}, {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999", 2147483647}, {"-99999999999999999999999", -2147483647 - 1}, {"3.9", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Configuration::readInt(c.text), c.value) << c.text;
        const long long wide = std::strtoll(c.text, nullptr, 10);
        // atoi is undefined for results that don't fit an int, so it serves as reference only
        // inside the 32-bit range. strtoll saturates on the 23-digit rows, which therefore fall
        // outside and are checked against the table alone.
        if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
            EXPECT_EQ(Configuration::readInt(c.text), std::atoi(c.text)) << c.text;
        }
    }
}

TEST(ConfigurationText, ReadDoubleAsAtofInTheCLocale)
{
    // The texts include overflow to infinity, underflow, hexadecimal, incomplete exponents and a
    // comma. "12,5" must stop at the comma and give 12, since the C locale's decimal separator is
    // a point.
    const char* texts[] = {"0.5", " 2.5e1xyz", "-3", "+.5", "abc", "", "1e400", "-1e400", "1e-400", "0x1p3",
                           "0x", "inf", "-nan", "12,5", ".e5", "5e", "1.5E+3kg", "\v7"};
    for (const char* text : texts) {
        const double expected = std::atof(text);
        const double actual = Configuration::readDouble(text);
        // NaN compares unequal to itself, so "-nan" would fail EXPECT_EQ even when both functions
        // agree.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << text;
        } else {
            EXPECT_EQ(actual, expected) << text;
        }
    }
}

TEST(ConfigurationValue, SettersAndConversions)
{
    Value value("v");
    EXPECT_EQ(value.getType(), Configuration::vtNone);
    EXPECT_EQ(value.getInt(), 0);
    EXPECT_EQ(value.getString(), "");
    EXPECT_EQ(value.getFloat(), 0.0f);

    EXPECT_EQ(value.setInt(-5).getString(), "-5");
    EXPECT_EQ(value.getFloat(), -5.0f);
    EXPECT_EQ(value.setFloat(0.5f).getString(), "0.5");
    // The fraction is cut toward zero: -2.7 gives -2, where rounding down would give -3.
    EXPECT_EQ(value.setFloat(-2.7f).getInt(), -2);
    EXPECT_EQ(value.setString(" 42abc").getInt(), 42);
    // The value still holds " 42abc". Text converts to an integer but not to a float, so this is 0
    // and not 42.
    EXPECT_EQ(value.getFloat(), 0.0f);
    EXPECT_EQ(value.setInt(3).getFloat(), 3.0f);

    // Setting another type resets the other fields.
    value.setInt(7);
    // The 7 stored just before must not survive: getInt has to parse the new text and give 12.
    value.setString("12");
    EXPECT_EQ(value.getInt(), 12);
    value.setString("text");
    value.setInt(9);
    EXPECT_EQ(value.getString(), "9");

    // Floats outside 32 bits clamp instead of overflowing the conversion.
    EXPECT_EQ(value.setFloat(1e20f).getInt(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(value.setFloat(-1e20f).getInt(), std::numeric_limits<std::int32_t>::min());
    // Converting NaN to an integer is undefined in C++, so it needs its own result, here 0, apart
    // from the clamping.
    EXPECT_EQ(value.setFloat(std::nanf("")).getInt(), 0);
    EXPECT_EQ(value.setString("99999999999").getInt(), std::numeric_limits<std::int32_t>::max());
}

TEST(ConfigurationGroup, CreateOnWriteAndDownwardWalk)
{
    Group root;
    // One call creates the groups Windows and Main and the value X, which has a name but no type
    // until something is set.
    Value& value = root.getOrCreateValue("Windows/Main/X");
    EXPECT_EQ(value.getType(), Configuration::vtNone);
    EXPECT_EQ(value.getName(), "X");
    ASSERT_EQ(root.getGroupCount(), 1);
    EXPECT_EQ(root.getGroupAt(0)->getName(), "Windows");
    EXPECT_EQ(root.getGroup("Windows")->getGroupCount(), 1);
    // Comparing addresses shows that stray slashes lead to the same object and not to an equal
    // copy.
    EXPECT_EQ(&root.getOrCreateValue("/Windows//Main/X/"), &value);
    EXPECT_EQ(root.getGroup("Windows/Main")->getValueCount(), 1);
    EXPECT_EQ(root.getGroupCount(), 1);

    EXPECT_EQ(root.getGroup(""), &root);
    EXPECT_TRUE(root.hasGroup("/"));
    EXPECT_TRUE(root.hasGroup("Windows/Main/"));
    EXPECT_EQ(root.getGroup("Windows/"), root.getGroup("Windows"));
    EXPECT_EQ(&root.getOrCreateGroup(""), &root);
    EXPECT_FALSE(root.hasValue("Windows")); // a group, not a value
    EXPECT_TRUE(root.hasValue("Windows/Main/X"));
    EXPECT_EQ(root.getGroupAt(1), nullptr);
    EXPECT_EQ(root.getValueAt(0), nullptr);
    EXPECT_EQ(root.findGroup("windows"), -1);
    EXPECT_EQ(root.getGroup("Windows")->findGroup("Main"), 0);

    // Reading and removing create nothing.
    EXPECT_EQ(root.findValueAtPath("Other/Y"), nullptr);
    EXPECT_FALSE(root.removeValue("Other/Y"));
    EXPECT_FALSE(root.hasGroup("Other"));
    EXPECT_EQ(root.getGroupCount(), 1);
    // An empty path names the root itself, which can be looked up but not removed through itself.
    EXPECT_FALSE(root.removeGroup(""));
    EXPECT_FALSE(root.removeGroup("/"));
    EXPECT_FALSE(root.removeGroup("Other/Sub"));
    EXPECT_EQ(root.getGroupCount(), 1);

    // Creation order is kept; names are exact.
    root.getOrCreateValue("b").setInt(1);
    root.getOrCreateValue("a").setInt(2);
    root.getOrCreateValue("B").setInt(3);
    // Indexes follow creation, so b, a, B stay at 0, 1, 2; sorting would move them, and ignoring
    // case would merge b with B.
    EXPECT_EQ(root.findValue("b"), 0);
    EXPECT_EQ(root.findValue("a"), 1);
    EXPECT_EQ(root.findValue("B"), 2);

    EXPECT_TRUE(root.removeValue("Windows/Main/X"));
    EXPECT_FALSE(root.hasValue("Windows/Main/X"));
    // Removing the last value leaves its group in place, now empty.
    EXPECT_TRUE(root.hasGroup("Windows/Main"));
    EXPECT_TRUE(root.removeGroup("Windows"));
    EXPECT_FALSE(root.hasGroup("Windows"));
    EXPECT_EQ(root.getGroupCount(), 0);
    EXPECT_EQ(root.getValueCount(), 3);
}

TEST(ConfigurationGroup, GroupAndValueMayShareAName)
{
    Group root;
    // Groups and values are looked up separately: the last path part names a value and the parts
    // before it name groups, so "Name" and "Name/Inner" don't collide.
    root.getOrCreateValue("Name").setString("value");
    root.getOrCreateGroup("Name").getOrCreateValue("Inner").setInt(1);
    EXPECT_EQ(root.findValueAtPath("Name")->getString(), "value");
    EXPECT_EQ(root.findValueAtPath("Name/Inner")->getInt(), 1);
    EXPECT_TRUE(root.removeValue("Name"));
    EXPECT_TRUE(root.hasGroup("Name"));
}

} // namespace
