/*
 * Checks how groups and values are found by path in a branding tree that is built in memory,
 * without any file. The fixture builds the same small tree before each test, and tables then give
 * a starting group, a path and either the item found or the texts of the failure. A failed look-up
 * is checked through the exception, the path it carries and the line it logs, so the log capture
 * has to exist before the look-up runs. The remaining tests cover duplicate names, index and
 * parent errors, and refused empty names.
 */
#include "testsupport/LogCapture.h"
#include "settings/src/Group.h"
#include "settings/src/OEMError.h"
#include "settings/src/Value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// root (unnamed): value x; groups Settings/Brands, a (value x, group b), b, dup (twice).
class BrandingTreeTest : public ::testing::Test {
protected:
    // The order of the addGroup calls fixes the indexes: Settings 0, a 1, b 2 and the two dup
    // groups 3 and 4, and a test relies on dup being 3. The value x is 1 in the root and 2 in a,
    // so the number found tells which group was searched.
    void SetUp() override
    {
        root.addValue("x", "", Utils::Variant(std::int32_t{1}));
        OEM::Group* settings = root.addGroup("Settings", "");
        settings->addGroup("Brands", "");
        OEM::Group* a = root.addGroup("a", "first letter");
        a->addValue("x", "", Utils::Variant(std::int32_t{2}));
        a->addGroup("b", "");
        root.addGroup("b", "");
        root.addGroup("dup", "")->addValue("which", "", Utils::Variant("first"));
        root.addGroup("dup", "")->addValue("which", "", Utils::Variant("second"));
    }

    // Returns a const group, so the table tests use the const look-ups. An empty path gives the
    // root itself.
    const OEM::Group& start(const std::string& path) const { return root.getGroup(path); }

    OEM::Group root;
};

// An empty `expected` is not the same as null: it stands for the root, whose path is the empty
// string.
struct GroupCase {
    const char* from;
    const char* path;
    const char* expected;  // the path of the group found, or null when the look-up throws
    const char* error;     // the exception text when it throws
    const char* log;       // the logged text, or null when nothing is logged
};

TEST_F(BrandingTreeTest, GroupPathsFindTheRightGroupOrRaiseWithTheirTexts)
{
    // An empty path stays in the starting group, a leading "/" goes to the root, and a trailing
    // "/" changes nothing. Names are case-sensitive, so "settings" is not found. A log text that
    // ends in "in " comes from a look-up that failed in the root.
    const GroupCase cases[] = {
        {"", "", "", nullptr, nullptr},
        {"a", "", "/a", nullptr, nullptr},
        {"a", "/", "", nullptr, nullptr},
        {"a/b", "///a", "/a", nullptr, nullptr},
        {"", "a/", "/a", nullptr, nullptr},
        {"", "a/b", "/a/b", nullptr, nullptr},
        {"a/b", "..", "/a", nullptr, nullptr},
        {"a", "..", "", nullptr, nullptr},
        {"", "a/..", "", nullptr, nullptr},
        {"a/b", "../../a/b/..", "/a", nullptr, nullptr},
        // A doubled "/" restarts at the root: "b" is the root's child, not a's.
        {"", "a//b", "/b", nullptr, nullptr},
        {"a", "b", "/a/b", nullptr, nullptr},
        {"", "Settings/Brands", "/Settings/Brands", nullptr, nullptr},
        {"", "..", nullptr, "Group has no parent", nullptr},
        {"a/b", "../../..", nullptr, "Group has no parent", nullptr},
        {"", "a/missing", nullptr, "Group 'missing' not found", "Group 'missing' not found in /a"},
        {"a", "Settings", nullptr, "Group 'Settings' not found", "Group 'Settings' not found in /a"},
        {"", "settings", nullptr, "Group 'settings' not found", "Group 'settings' not found in "},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.path);
        const OEM::Group& from = start(c.from);
        // Created after the starting group has been found, so only the look-ups under test are
        // captured.
        KvTest::LogCapture capture;
        if (c.expected) {
            EXPECT_EQ(from.getGroup(c.path).getPath(), c.expected);
            EXPECT_TRUE(from.hasGroup(c.path));
        } else {
            try {
                from.getGroup(c.path);
                ADD_FAILURE() << "no exception";
            } catch (const OEM::OEMError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            if (c.log) {
                // For a missing name hasGroup answers false where getGroup throws.
                EXPECT_FALSE(from.hasGroup(c.path));
            } else {
                // ".." above the root is the one error hasGroup lets through.
                EXPECT_THROW(from.hasGroup(c.path), OEM::OEMError);
            }
        }
        if (c.log) {
            // Both getGroup and hasGroup have run by now, so a single line also shows that
            // hasGroup logs nothing of its own.
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.levels()[0], Log::kError);
            EXPECT_NE(capture.lines()[0].find("(error) Group:"), std::string::npos) << capture.lines()[0];
            const std::string& line = capture.lines()[0];
            // Compares the end of the line, so the prefix may vary but nothing may follow the
            // path. For a miss in the root this also proves that the path printed is empty.
            EXPECT_EQ(line.substr(line.size() - std::string(c.log).size()), c.log) << line;
        } else {
            // The streamed text is evaluated only when the expectation fails, and then there is at
            // least one line to index.
            EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0];
        }
    }
}

// Null `error` and `log` go with a value that is found; nullopt marks a look-up that must throw.
struct ValueCase {
    const char* from;
    const char* path;
    std::optional<std::int32_t> expected;  // the int of the value found
    const char* error;
    const char* log;
};

TEST_F(BrandingTreeTest, ValuePathsFindTheRightValueOrRaiseWithTheirTexts)
{
    // The last part of a path names the value and the parts before it lead to its group. From a/b,
    // "../../x" climbs to the root and finds 1, while "../x" stops at a and finds 2. When the
    // group is missing, as in "nope/x", the error names the group and not the value.
    const ValueCase cases[] = {
        {"", "x", 1, nullptr, nullptr},
        {"a", "x", 2, nullptr, nullptr},
        // "/" and a name look in the group itself, not in the root.
        {"a", "/x", 2, nullptr, nullptr},
        {"", "a/x", 2, nullptr, nullptr},
        {"a/b", "/a/x", 2, nullptr, nullptr},
        {"a/b", "../x", 2, nullptr, nullptr},
        {"a/b", "../../x", 1, nullptr, nullptr},
        {"", "Settings/Missing", std::nullopt, "Value 'Missing' not found", "Value 'Missing' not found in "},
        {"a", "b/x", std::nullopt, "Value 'x' not found", "Value 'x' not found in /a"},
        {"", "nope/x", std::nullopt, "Group 'nope' not found", "Group 'nope' not found in "},
        {"", "X", std::nullopt, "Value 'X' not found", "Value 'X' not found in "},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.path);
        const OEM::Group& from = start(c.from);
        KvTest::LogCapture capture;
        if (c.expected) {
            EXPECT_EQ(from.getValue(c.path).getData().getInt32(), *c.expected);
            EXPECT_TRUE(from.hasValue(c.path));
        } else {
            try {
                from.getValue(c.path);
                ADD_FAILURE() << "no exception";
            } catch (const OEM::OEMError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            // hasValue also answers false, without throwing, when a group on the way is missing.
            EXPECT_FALSE(from.hasValue(c.path));
        }
        if (c.log) {
            // One line for two look-ups: getValue logs the miss and hasValue stays silent.
            ASSERT_EQ(capture.lines().size(), 1u);
            const std::string& line = capture.lines()[0];
            EXPECT_NE(line.find("(error) Group:"), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - std::string(c.log).size()), c.log) << line;
        } else {
            EXPECT_TRUE(capture.lines().empty());
        }
    }
}

// A missing group or value carries its whole path from the root, for the fatal-error
// report, whichever group the look-up started from.
TEST_F(BrandingTreeTest, MissingItemsCarryTheirWholePath)
{
    // `value` chooses between getValue and getGroup. The path reported ends at the first part that
    // is missing, with ".." already resolved: "../nope/x" from a/b gives "/a/nope", without the x.
    const struct {
        const char* from;
        const char* path;
        bool value;
        const char* missing;
    } cases[] = {
        {"", "Settings/Missing", true, "/Settings/Missing"},
        {"a", "b/x", true, "/a/b/x"},
        {"a/b", "../nope/x", true, "/a/nope"},
        {"", "a/missing", false, "/a/missing"},
        {"a", "Settings", false, "/a/Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.path);
        KvTest::LogCapture capture;
        try {
            if (c.value)
                start(c.from).getValue(c.path);
            else
                start(c.from).getGroup(c.path);
            ADD_FAILURE() << "no exception";
        } catch (const OEM::OEMError& e) {
            EXPECT_EQ(e.getPath(), c.missing);
        }
    }
    try {
        root.getGroup("..");
    } catch (const OEM::OEMError& e) {
        EXPECT_EQ(e.getPath(), "") << "no item is missing";
    }
}

TEST_F(BrandingTreeTest, FirstOfTwoSameNamedGroupsWinsAndPathsAreBuiltFromTheRoot)
{
    // Indexes count from 0 in the order of adding, and the search stops at the first match, so the
    // second dup at index 4 can be reached by index but not by name.
    EXPECT_EQ(root.findGroup("dup"), 3);
    EXPECT_EQ(root.getGroup("dup").getValue("which").getData().getString(), "first");
    EXPECT_EQ(root.getGroup("a/b").getPath(), "/a/b");
    EXPECT_EQ(root.getValue("a/x").getPath(), "/a/x");
    EXPECT_EQ(root.getGroup("a").getAnnotation(), "first letter");
    // Comparing addresses shows that these calls return the very objects in the tree and not equal
    // copies.
    EXPECT_EQ(&root.getGroup("a/b").getParent(), &root.getGroup("a"));
    EXPECT_EQ(root.getValue("a/x").getGroup(), &root.getGroup("a"));

    // The modifiable form changes the tree in place.
    root.getValue("a/x").getData().setInt32(7);
    // Reads the value by index instead of by path; seeing 7 here proves that the change reached
    // the stored value.
    EXPECT_EQ(root.getGroup("a").getValue(0).getData().getInt32(), 7);
}

TEST_F(BrandingTreeTest, IndexAndParentErrorsRaiseWithoutLogging)
{
    KvTest::LogCapture capture;
    // Turns a call into its exception text, or "no exception", so each check below fits on one
    // line. Exceptions of other types are not caught and fail the test.
    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const OEM::OEMError& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { root.getValue(-1); }), "Invalid value index");
    // The count itself is the first index past the end, so together with -1 both borders of the
    // range are covered.
    EXPECT_EQ(message([&] { root.getValue(root.getValueCount()); }), "Invalid value index");
    EXPECT_EQ(message([&] { root.getGroup(-1); }), "Invalid group index");
    EXPECT_EQ(message([&] { root.getGroup(root.getGroupCount()); }), "Invalid group index");
    EXPECT_EQ(message([&] { root.getParent(); }), "Group has no parent");
    // Unlike a missing name, a bad index or a missing parent leaves no line in the log.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(BrandingTreeTest, EmptyNamesAreNotAdded)
{
    // Taken before the calls, so the test shows both that null comes back and that no nameless
    // entry stays in the tree. Code that adds names it does not control has to check the returned
    // pointer.
    const int groups = root.getGroupCount();
    const int values = root.getValueCount();
    EXPECT_EQ(root.addGroup("", "x"), nullptr);
    EXPECT_EQ(root.addValue("", "x", Utils::Variant(true)), nullptr);
    EXPECT_EQ(root.getGroupCount(), groups);
    EXPECT_EQ(root.getValueCount(), values);
}

} // namespace
