#include "core/src/Result.h"
#include "settings/src/VariableSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Translation::VariableSet;

TEST(VariableSet, LooksUpTheChainNearestSetFirst)
{
    VariableSet root;
    root.set("A", "root-a");
    root.set("B", "root-b");
    root.set("E", "root-e");
    VariableSet middle(&root);
    middle.set("B", "middle-b");
    VariableSet leaf(&middle);
    leaf.set("E", "");

    EXPECT_EQ(leaf.find("A"), "root-a");
    EXPECT_EQ(leaf.find("B"), "middle-b");
    // Present with an empty value: found here, the parent's text is not consulted.
    EXPECT_TRUE(leaf.contains("E"));
    EXPECT_EQ(leaf.find("E"), "");
    // Missing everywhere: the shared empty text.
    EXPECT_FALSE(leaf.contains("Z"));
    EXPECT_EQ(&leaf.find("Z"), &VariableSet::emptyText());
    EXPECT_TRUE(VariableSet::emptyText().empty());

    // Replacing writes this set only.
    middle.set("A", "middle-a");
    EXPECT_EQ(leaf.find("A"), "middle-a");
    EXPECT_EQ(root.find("A"), "root-a");
    // find returns a reference into the set, no copy.
    EXPECT_EQ(&leaf.find("B"), &middle.getVariables().at("B"));
}

TEST(VariableSet, IntegersAreStoredAsPlainDecimalText)
{
    VariableSet set;
    struct Case {
        std::int64_t value;
        const char* text;
        bool wide;
    };
    const std::vector<Case> cases = {
        {7, "7", false},
        {0, "0", false},
        {-42, "-42", false},
        {INT32_MIN, "-2147483648", false},
        {INT32_MAX, "2147483647", false},
        {std::int64_t{1} << 40, "1099511627776", true},
        {INT64_MIN, "-9223372036854775808", true},
        {INT64_MAX, "9223372036854775807", true},
    };
    for (const auto& c : cases) {
        if (c.wide)
            set.setInt64("N", c.value);
        else
            set.setInt("N", static_cast<std::int32_t>(c.value));
        EXPECT_EQ(set.find("N"), c.text);
    }
}

TEST(VariableSet, EmplaceKeepsTheFirstTextAndSetReplaces)
{
    VariableSet set;
    EXPECT_TRUE(set.emplace("Name", "first"));
    EXPECT_FALSE(set.emplace("Name", "second"));
    EXPECT_EQ(set.find("Name"), "first");
    set.set("Name", "third");
    EXPECT_EQ(set.find("Name"), "third");

    // The core's result helper inserts through emplace: an existing entry stays.
    Utils::setResultVariable(set, "ErrorCode", Utils::resAccessDenied);
    EXPECT_EQ(set.find("ErrorCode"), "resAccessDenied");
    Utils::setResultVariable(set, "ErrorCode", Utils::resOK);
    EXPECT_EQ(set.find("ErrorCode"), "resAccessDenied");

    // Copies carry the variables and the parent pointer.
    VariableSet parent;
    parent.set("P", "p");
    VariableSet child(&parent);
    child.set("C", "c");
    const VariableSet copy = child;
    EXPECT_EQ(copy.getParent(), &parent);
    EXPECT_EQ(copy.find("P"), "p");
    EXPECT_EQ(copy.find("C"), "c");
    EXPECT_TRUE(VariableSet::empty().getVariables().empty());
}

TEST(VariableSet, NamesAreCaseSensitiveBytesInUnsignedOrder)
{
    VariableSet set;
    for (const char* name : {"b", "B", "a", "", "\xC3\xA4", "a b", "A"})
        set.set(name, "x");
    std::vector<std::string> order;
    for (const auto& entry : set.getVariables())
        order.push_back(entry.first);
    // Upper case before lower case, the UTF-8 byte 0xC3 after every ASCII byte.
    EXPECT_EQ(order, (std::vector<std::string>{"", "A", "B", "a", "a b", "b", "\xC3\xA4"}));
    EXPECT_TRUE(set.contains(""));
    EXPECT_FALSE(set.contains("c"));
}

} // namespace
