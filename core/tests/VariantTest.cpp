/*
 * Pins down the rules of a value whose kind is set by its constructor. A setter of another kind
 * refuses and changes nothing, and a getter of another kind gives a neutral answer instead of
 * failing. The later tests apply the same strictness to list selections, to assign and to byte
 * blobs.
 */
#include "core/src/Variant.h"

#include <gtest/gtest.h>

#include <cmath>

using Utils::Variant;

TEST(Variant, KindsAreFixedAndGettersAnswerNeutralValues)
{
    Variant integer(std::int32_t{42});
    EXPECT_FALSE(integer.setBool(true));
    EXPECT_EQ(integer.getInt32(), 42);
    // A 32-bit value can also be read as 64 bits wide; the other getters below answer with false,
    // NaN, an empty text, -1 or null.
    EXPECT_EQ(integer.getInt64(), 42);
    EXPECT_FALSE(integer.getBool());
    EXPECT_TRUE(std::isnan(integer.getFloat()));
    EXPECT_TRUE(std::isnan(integer.getDouble()));
    EXPECT_EQ(integer.getString(), "");
    EXPECT_EQ(integer.getListCount(), -1);
    EXPECT_EQ(integer.getSelectedIndex(), -1);
    EXPECT_EQ(integer.getBytes(), nullptr);

    Variant text("hello");
    EXPECT_EQ(text.getType(), Utils::vtString);
    // -1 is also a possible stored number, so only getType tells the two apart.
    EXPECT_EQ(text.getInt32(), -1);
    EXPECT_TRUE(text.setString("world"));
    EXPECT_EQ(text.getString(), "world");
    EXPECT_FALSE(text.setInt32(1));

    Variant flag(true);
    EXPECT_TRUE(flag.getBool());
    EXPECT_TRUE(flag.setBool(false));
    EXPECT_FALSE(flag.getBool());

    Variant big(std::int64_t{1} << 40);
    EXPECT_EQ(big.getInt64(), std::int64_t{1} << 40);
    Variant single(1.5f);
    EXPECT_EQ(single.getFloat(), 1.5f);
    Variant dbl(2.25);
    EXPECT_EQ(dbl.getDouble(), 2.25);
}

TEST(Variant, StringListSelection)
{
    Variant list({"a", "b", "c"}, 5); // out of range: no selection
    EXPECT_EQ(list.getSelectedIndex(), -1);
    EXPECT_EQ(list.getListCount(), 3);
    EXPECT_EQ(list.getListItem(3), "");
    EXPECT_EQ(list.getListItem(-1), "");
    EXPECT_EQ(list.getListItem(1), "b");
    EXPECT_TRUE(list.setSelectedIndex(2));
    // A refused index leaves the earlier selection, 2, in place.
    EXPECT_FALSE(list.setSelectedIndex(3));
    EXPECT_EQ(list.getSelectedIndex(), 2);
    EXPECT_EQ(list.findListItem("b"), 1);
    // The search distinguishes upper and lower case.
    EXPECT_EQ(list.findListItem("B"), -1);
    EXPECT_TRUE(list.selectListItem("a"));
    EXPECT_EQ(list.getSelectedIndex(), 0);
    EXPECT_FALSE(list.selectListItem("zz"));
    EXPECT_EQ(list.getSelectedIndex(), 0);
}

TEST(Variant, AssignTakesOverOnlySelectionsBetweenEqualLists)
{
    Variant target({"x", "y"}, 0);
    Variant same({"x", "y"}, 1);
    Variant other({"x", "z"}, 1);
    // The lists differ in their second item, so neither the selection 1 nor the text "z" is taken
    // over.
    EXPECT_FALSE(target.assign(other));
    EXPECT_EQ(target.getSelectedIndex(), 0);
    EXPECT_EQ(target.getListItem(1), "y");
    EXPECT_TRUE(target.assign(same));
    EXPECT_EQ(target.getSelectedIndex(), 1);

    Variant number(std::int32_t{1});
    // The value 2 would fit, but the kinds must match exactly.
    EXPECT_FALSE(number.assign(Variant(std::int64_t{2})));
    EXPECT_TRUE(number.assign(Variant(std::int32_t{3})));
    EXPECT_EQ(number.getInt32(), 3);

    // Unlike assign, copy construction brings the list along with its selection.
    Variant copy(target);
    EXPECT_EQ(copy.getSelectedIndex(), 1);
    EXPECT_EQ(copy.getListItem(0), "x");
}

TEST(Variant, Blobs)
{
    const std::uint8_t bytes[] = {1, 2, 3};
    Variant blob(bytes, 3);
    ASSERT_EQ(blob.getByteCount(), 3u);
    EXPECT_EQ(blob.getBytes()[2], 3);
    Variant copy(blob);
    // The copy has a buffer of its own, which is why it still holds 3 bytes after the original is
    // emptied.
    EXPECT_NE(copy.getBytes(), blob.getBytes());
    EXPECT_TRUE(blob.setBytes(bytes, 0)); // non-null with length 0: empty blob
    EXPECT_EQ(blob.getBytes(), nullptr);
    EXPECT_EQ(blob.getByteCount(), 0u);
    EXPECT_EQ(copy.getByteCount(), 3u);
    // With a null pointer the given length of 10 is disregarded.
    Variant empty(nullptr, 10);
    EXPECT_EQ(empty.getByteCount(), 0u);
}
