// The analyzer's first screen: exact for one position, and for a window of 64 positions a
// superset of the exact answer, both with and without vectors, on the built-in signature
// table and on tables that force its eight groups to share.
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/src/SignatureScreen.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using ContentRecognition::SignatureScreen;

namespace {

struct Starts {
    std::string name;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    std::vector<std::uint8_t> firstBytes;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> offsetBytes;
};

// The starts of every type with a recognizer, as the analyzer indexes them.
Starts builtInStarts()
{
    Starts starts{"built-in table", {}, {}, {}};
    for (const ContentRecognition::RecognizerRegistryEntry& entry : ContentRecognition::RecognizerRegistry::get()) {
        if (!entry.factory)
            continue;
        for (const ContentRecognition::ContentSignature& signature : entry.record->signatures) {
            if (signature.length == 0)
                break;
            if (signature.offset != 0)
                starts.offsetBytes.push_back({signature.offset, signature.bytes[0]});
            else if (signature.length == 1)
                starts.firstBytes.push_back(signature.bytes[0]);
            else
                starts.pairs.push_back({signature.bytes[0], signature.bytes[1]});
        }
    }
    return starts;
}

// Many first bytes, so that the groups must be joined.
Starts manyStarts()
{
    Starts starts{"150 random pairs, 3 first bytes, 8 offset bytes", {}, {0x00, 0x47, 0xFF}, {}};
    std::mt19937 random(11);
    for (int i = 0; i < 150; ++i)
        starts.pairs.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())});
    for (std::uint32_t i = 0; i < SignatureScreen::kMaxOffsetBytes; ++i)
        starts.offsetBytes.push_back({1 + i * 37, static_cast<std::uint8_t>(random())});
    return starts;
}

std::unique_ptr<SignatureScreen> buildScreen(const Starts& starts)
{
    auto screen = std::make_unique<SignatureScreen>();
    screen->clear();
    for (const auto& [first, second] : starts.pairs)
        screen->addPair(first, second);
    for (const std::uint8_t first : starts.firstBytes)
        screen->addFirstByte(first);
    for (const auto& [offset, byte] : starts.offsetBytes)
        EXPECT_TRUE(screen->addOffsetByte(offset, byte));
    screen->finish();
    return screen;
}

// What mayMatch must answer, straight from the list of starts.
bool startsAt(const Starts& starts, const std::uint8_t* p)
{
    for (const auto& [first, second] : starts.pairs)
        if (p[0] == first && p[1] == second)
            return true;
    for (const std::uint8_t first : starts.firstBytes)
        if (p[0] == first)
            return true;
    for (const auto& [offset, byte] : starts.offsetBytes)
        if (p[offset] == byte)
            return true;
    return false;
}

// Random bytes with every start planted at some position of each residue modulo 64 (the
// edges of the windows included), sized so that the last window's reads end exactly at
// the end of the buffer: a read past it is a sanitizer error.
std::vector<std::uint8_t> plantedBytes(const Starts& starts, std::uint32_t windows, const SignatureScreen& screen)
{
    std::vector<std::uint8_t> bytes(windows * SignatureScreen::kWindow - 1 + screen.reach());
    std::mt19937 random(5);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const std::uint32_t positions = windows * SignatureScreen::kWindow;
    std::uint32_t at = 0;
    auto plant = [&](std::uint32_t offset, std::uint8_t first, int second) {
        bytes[at + offset] = first;
        if (second >= 0)
            bytes[at + offset + 1] = static_cast<std::uint8_t>(second);
        at = (at + 67) % positions; // 67: every residue modulo 64 in turn
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [first, second] : starts.pairs)
            plant(0, first, second);
        for (const std::uint8_t first : starts.firstBytes)
            plant(0, first, -1);
        for (const auto& [offset, byte] : starts.offsetBytes)
            plant(offset, byte, -1);
    }
    return bytes;
}

} // namespace

TEST(SignatureScreen, WindowsNameEveryPositionWhereASignatureMayStart)
{
    const Starts tables[] = {builtInStarts(), manyStarts(), Starts{"nothing", {}, {}, {}},
                             Starts{"offset bytes only", {}, {}, {{4, 0x47}, {257, 'u'}}}};
    constexpr std::uint32_t kWindows = 512;
    for (const Starts& starts : tables) {
        SCOPED_TRACE(starts.name);
        const std::unique_ptr<SignatureScreen> screen = buildScreen(starts);
        const std::vector<std::uint8_t> bytes = plantedBytes(starts, kWindows, *screen);
        std::uint64_t exactCount = 0;
        std::uint64_t vectorCount = 0;
        for (std::uint32_t w = 0; w < kWindows; ++w) {
            const std::uint8_t* p = bytes.data() + w * SignatureScreen::kWindow;
            std::uint64_t expected = 0;
            for (std::uint32_t i = 0; i < SignatureScreen::kWindow; ++i) {
                const bool starts1 = startsAt(starts, p + i);
                ASSERT_EQ(screen->mayMatch(p + i), starts1) << "window " << w << " position " << i;
                if (starts1)
                    expected |= std::uint64_t{1} << i;
            }
            ASSERT_EQ(screen->exactWindow(p), expected) << "window " << w;
            screen->setUseVectors(false);
            ASSERT_EQ(screen->window(p), expected) << "window " << w;
            screen->setUseVectors(true);
            const std::uint64_t fast = screen->window(p);
            ASSERT_EQ(fast & expected, expected) << "window " << w << ": a position where a signature may start is missing";
            exactCount += static_cast<std::uint64_t>(std::popcount(expected));
            vectorCount += static_cast<std::uint64_t>(std::popcount(fast));
        }
        if (starts.name == "nothing")
            EXPECT_EQ(vectorCount, 0u);
        else
            EXPECT_GT(exactCount, 0u);
        // The groups keep the extra positions few: on the built-in table's random
        // bytes, less than half again as many as the exact answer.
        if (starts.name == "built-in table" && SignatureScreen::vectorsAvailable()) {
            EXPECT_LT(vectorCount, exactCount + exactCount / 2) << vectorCount << " against " << exactCount;
        }
    }
    if (!SignatureScreen::vectorsAvailable())
        GTEST_SKIP() << "this processor has no 256-bit vectors: only the plain way was checked";
}

TEST(SignatureScreen, OffsetBytesBeyondTheLimitAreRefusedAndTheReachFollowsTheFurthest)
{
    SignatureScreen screen;
    screen.clear();
    EXPECT_EQ(screen.reach(), 2u);
    for (std::uint32_t i = 0; i < SignatureScreen::kMaxOffsetBytes; ++i)
        EXPECT_TRUE(screen.addOffsetByte(10 + i, 0x33));
    EXPECT_FALSE(screen.addOffsetByte(300, 0x33));
    EXPECT_EQ(screen.reach(), 10u + SignatureScreen::kMaxOffsetBytes);
    screen.clear();
    EXPECT_TRUE(screen.addOffsetByte(300, 0x33));
    EXPECT_EQ(screen.reach(), 301u);
}
