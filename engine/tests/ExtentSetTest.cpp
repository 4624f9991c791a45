/*
 * Checks half-open sector ranges and the set that stores them as sorted runs, first with
 * hand-picked cases and then against a brute-force model. The table-driven cases replay a list of
 * adds and subtracts through one helper and compare the resulting text, which shows both the order
 * of the runs and whether neighbours were merged. The last test applies the same random operations
 * to the set and to a bitmap, and compares the two after each step, so a wrong merge or split
 * shows up at the operation that caused it.
 */
#include "engine/src/FileSystems/ExtentSet.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using FileSystems::Extent;
using FileSystems::ExtentSet;

namespace {

TEST(Extent, SpanTouchesContains)
{
    const Extent a{10, 10};  // [10,20>
    // The span also takes in the gap between the two: it runs from 10 to 41, so its length is 31,
    // whichever argument comes first.
    EXPECT_EQ(Extent::span(a, Extent{40, 1}), (Extent{10, 31}));
    EXPECT_EQ(Extent::span(Extent{40, 1}, a), (Extent{10, 31}));
    EXPECT_TRUE(Extent::touches(a, Extent{20, 5}));   // adjacent after
    EXPECT_TRUE(Extent::touches(a, Extent{5, 5}));    // adjacent before
    EXPECT_TRUE(Extent::touches(a, Extent{15, 20}));  // overlapping
    EXPECT_FALSE(Extent::touches(a, Extent{21, 5}));
    EXPECT_FALSE(Extent::touches(a, Extent{3, 6}));
    EXPECT_TRUE(Extent::contains(a, Extent{12, 8}));
    EXPECT_TRUE(Extent::contains(a, a));
    // 12 + 9 ends at 21, one past the exclusive end 20; the length of 8 above ends exactly at 20
    // and still fits.
    EXPECT_FALSE(Extent::contains(a, Extent{12, 9}));
    EXPECT_FALSE(Extent::contains(a, Extent{9, 2}));
}

TEST(Extent, ValuesFromAMediumDoNotWrap)
{
    // Offset plus length would overflow 64 bits here. The length is cut to the 10 sectors left
    // before the largest value, so end() stays above the offset.
    const Extent e = Extent::clamped(~std::uint64_t{0} - 10, 0xFFFFFFFFull);
    EXPECT_EQ(e.end(), ~std::uint64_t{0});
    EXPECT_EQ(e.length, 10u);
    EXPECT_EQ(Extent::clamped(100, 5), (Extent{100, 5}));
}

enum class Op { Add, Subtract };
struct Step {
    Op op;
    Extent extent;
};
struct SetCase {
    const char* name;
    std::vector<Step> steps;
    std::string text;
};

// Replays the steps in order on an empty set; the order matters, since a subtract only removes
// what earlier steps added.
ExtentSet build(const std::vector<Step>& steps)
{
    ExtentSet set;
    for (const Step& step : steps) {
        if (step.op == Op::Add)
            set.add(step.extent);
        else
            set.subtract(step.extent);
    }
    return set;
}

TEST(ExtentSet, OperationsGiveMaximalRuns)
{
    // In "bridge of three" the added [1,9> overlaps [0,2> and [8,10> and swallows [4,6>, leaving
    // one run. Subtracting the same range from those three trims the outer two to one sector each
    // and drops the middle one.
    const std::vector<SetCase> cases = {
        {"empty", {}, ""},
        {"adjacent runs merge", {{Op::Add, {5, 5}}, {Op::Add, {10, 5}}}, "[5,15>"},
        {"merge on the right", {{Op::Add, {10, 10}}, {Op::Add, {20, 10}}}, "[10,30>"},
        {"gap of one stays", {{Op::Add, {5, 10}}, {Op::Add, {3, 1}}}, "[3,4>,[5,15>"},
        {"text form", {{Op::Add, {40, 1}}, {Op::Add, {10, 10}}}, "[10,20>,[40,41>"},
        {"zero length adds nothing", {{Op::Add, {7, 0}}}, ""},
        {"bridge of three", {{Op::Add, {0, 2}}, {Op::Add, {4, 2}}, {Op::Add, {8, 2}}, {Op::Add, {1, 8}}}, "[0,10>"},
        {"inside changes nothing", {{Op::Add, {0, 20}}, {Op::Add, {5, 5}}}, "[0,20>"},
        {"subtract middle", {{Op::Add, {5, 10}}, {Op::Subtract, {7, 2}}}, "[5,7>,[9,15>"},
        {"subtract touching", {{Op::Add, {5, 10}}, {Op::Subtract, {0, 5}}, {Op::Subtract, {15, 3}}}, "[5,15>"},
        {"subtract left side", {{Op::Add, {5, 10}}, {Op::Subtract, {0, 7}}}, "[7,15>"},
        {"subtract right side", {{Op::Add, {5, 10}}, {Op::Subtract, {12, 10}}}, "[5,12>"},
        {"subtract whole and more",
         {{Op::Add, {0, 2}}, {Op::Add, {4, 2}}, {Op::Add, {8, 2}}, {Op::Subtract, {1, 8}}},
         "[0,1>,[9,10>"},
        {"subtract from empty", {{Op::Subtract, {0, 100}}}, ""},
        {"subtract zero length", {{Op::Add, {5, 10}}, {Op::Subtract, {7, 0}}}, "[5,15>"},
    };
    for (const SetCase& c : cases) {
        const ExtentSet set = build(c.steps);
        EXPECT_EQ(set.toString(), c.text) << c.name;
        std::ostringstream streamed;
        streamed << set;
        EXPECT_EQ(streamed.str(), c.text) << c.name;
    }
}

TEST(ExtentSet, CoversAndNextCovered)
{
    ExtentSet set;
    EXPECT_FALSE(set.covers(Extent{0, 1}));
    EXPECT_EQ(set.nextCovered(0), ExtentSet::kNone);
    // The "nothing found" value is the largest 64-bit number, so sector 0 remains a valid answer.
    EXPECT_EQ(ExtentSet::kNone, ~std::uint64_t{0});

    set.add(Extent{5, 10});
    EXPECT_TRUE(set.covers(Extent{12, 2}));
    EXPECT_TRUE(set.covers(Extent{5, 10}));
    EXPECT_FALSE(set.covers(Extent{14, 2}));
    EXPECT_FALSE(set.covers(Extent{4, 2}));
    // An empty extent counts as not covered, even when its offset lies inside a run.
    EXPECT_FALSE(set.covers(Extent{7, 0}));

    ExtentSet single;
    single.add(Extent{100, 1});
    EXPECT_EQ(single.nextCovered(0), 100u);
    EXPECT_EQ(single.nextCovered(100), 100u);
    EXPECT_EQ(single.nextCovered(101), ExtentSet::kNone);

    set.add(Extent{100, 1});
    // 15 is the exclusive end of [5,15>, so the search moves on to the run at 100.
    EXPECT_EQ(set.nextCovered(15), 100u);
    EXPECT_EQ(set.nextCovered(9), 9u);
    EXPECT_EQ(set.size(), 2u);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.nextCovered(0), ExtentSet::kNone);
}

// The set against a bitmap of 4096 sectors, after every one of thousands of random adds
// and subtracts: the runs, covers, nextCovered and the text form must all agree.
TEST(ExtentSet, AgreesWithABitmapModel)
{
    constexpr std::size_t kSectors = 4096;
    // The fixed seed repeats the same sequence on each run, so a reported step number can be
    // reproduced.
    std::mt19937_64 random(20261213);
    std::bitset<kSectors> model;
    ExtentSet set;

    auto modelText = [&] {
        std::string text;
        // No increment in the header: the body advances by one over a clear bit, or jumps to the
        // end of a run.
        for (std::size_t s = 0; s < kSectors;) {
            if (!model[s]) {
                ++s;
                continue;
            }
            std::size_t e = s;
            while (e < kSectors && model[e])
                ++e;
            text += (text.empty() ? "" : ",") + std::string("[") + std::to_string(s) + "," + std::to_string(e) + ">";
            s = e;
        }
        return text;
    };
    auto randomExtent = [&] {
        const std::uint64_t offset = random() % kSectors;
        // Keeps offset + length within 4096, so indexing the bitmap stays in bounds. At offset
        // 4095 the length can only be 0 or 1.
        const std::uint64_t longest = kSectors - offset;
        // Mostly short runs, so the set keeps many elements; sometimes long ones.
        const std::uint64_t length = (random() % 8 == 0) ? random() % (longest + 1) : random() % std::min<std::uint64_t>(40, longest + 1);
        return Extent{offset, length};
    };

    for (int step = 0; step < 5000; ++step) {
        const Extent e = randomExtent();
        const bool add = random() % 5 < 3;
        for (std::uint64_t s = e.offset; s < e.end(); ++s)
            model[s] = add;
        if (add)
            set.add(e);
        else
            set.subtract(e);

        // A fatal assertion, because later steps build on this state and would only repeat the
        // first mismatch.
        ASSERT_EQ(set.toString(), modelText()) << "step " << step;
        for (int probe = 0; probe < 16; ++probe) {
            const Extent q = randomExtent();
            // Starts false for an empty query, matching the rule that covers() rejects zero
            // length.
            bool all = q.length != 0;
            for (std::uint64_t s = q.offset; s < q.end() && all; ++s)
                all = model[s];
            ASSERT_EQ(set.covers(q), all) << "step " << step << " covers [" << q.offset << "," << q.end() << ">";
            std::uint64_t next = ExtentSet::kNone;
            for (std::uint64_t s = q.offset; s < kSectors; ++s)
                if (model[s]) {
                    next = s;
                    break;
                }
            ASSERT_EQ(set.nextCovered(q.offset), next) << "step " << step << " nextCovered " << q.offset;
        }
        std::uint64_t previousEnd = 0;
        bool first = true;
        for (const Extent run : set) {
            ASSERT_GT(run.length, 0u);
            // The first run may begin at 0, which the strict comparison with the initial
            // previousEnd of 0 would reject. Between later runs, strictness demands a gap of at
            // least one sector.
            if (!first) {
                ASSERT_LT(previousEnd, run.offset) << "runs overlap or touch";
            }
            previousEnd = run.end();
            first = false;
        }
    }
}

} // namespace
