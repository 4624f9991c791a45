/*
 * Exercises a byte queue that stores its contents in separate pieces but can hand out any range as
 * one contiguous run. The first cases fix the piece layout: which calls open a new piece, widen
 * one or merge several, and with what capacity. Further cases try the limits of dropping,
 * truncating and clearing. The last one applies random operations to the queue and to a plain
 * deque side by side and compares the two after each step.
 */
#include "core/src/ByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// Values count up from first and wrap after 255, so a byte's value tells which position it came
// from.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first)
{
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

void appendVector(Utils::ByteQueue& queue, const std::vector<std::uint8_t>& data)
{
    queue.append(data.data(), data.data() + data.size());
}

} // namespace

TEST(ByteQueue, PeekAcrossPiecesMergesIntoThePieceHoldingTheOffset)
{
    Utils::ByteQueue queue;
    const auto first = bytes(100, 0);
    const auto second = bytes(100, 100);
    appendVector(queue, first);
    appendVector(queue, second);
    ASSERT_EQ(queue.getPieceCount(), 2u);
    EXPECT_EQ(queue.getPieceCapacity(0), 100u);

    // The run of values 50 to 149 straddles both pieces, so it can only be contiguous once the
    // second is merged into the first. The merge changes the layout but not the size.
    const std::uint8_t* run = queue.peek(50, 100);
    ASSERT_NE(run, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(run[i], 50 + i) << i;
    EXPECT_EQ(queue.getPieceCount(), 1u);
    EXPECT_EQ(queue.getPieceCapacity(0), 600u);
    EXPECT_EQ(queue.getSize(), 200u);

    // 150 + 51 = 201 is one byte more than the queue holds, and a partial run is never returned.
    EXPECT_EQ(queue.peek(150, 51), nullptr);
    EXPECT_EQ(queue.peek(0, 0), nullptr);
    // The largest offset plus 2 wraps to 1, which must not pass for a range inside the queue.
    EXPECT_EQ(queue.peek(~std::uint64_t{0}, 2), nullptr);
    ASSERT_NE(queue.peek(199, 1), nullptr);
    EXPECT_EQ(*queue.peek(199, 1), 199);
}

TEST(ByteQueue, AppendRoomTakesPiecesAsLaidDown)
{
    Utils::ByteQueue queue;
    // A request above the usual piece size of 4096 gets a piece of exactly its own size; the
    // smaller one below is rounded up to 4096.
    ASSERT_NE(queue.appendRoom(5000), nullptr);
    EXPECT_EQ(queue.getPieceCount(), 1u);
    EXPECT_EQ(queue.getPieceCapacity(0), 5000u);
    EXPECT_EQ(queue.getSize(), 5000u);

    Utils::ByteQueue filled;
    filled.appendRoom(4000);
    EXPECT_EQ(filled.getPieceCapacity(0), 4096u);
    filled.appendRoom(96); // still fits the last piece
    EXPECT_EQ(filled.getPieceCount(), 1u);
    filled.truncate(4000);
    filled.appendRoom(100); // 4000 + 100 exceed the piece size: a new piece
    EXPECT_EQ(filled.getPieceCount(), 2u);
    EXPECT_EQ(filled.getPieceCapacity(1), 4096u);
    EXPECT_EQ(filled.getSize(), 4100u);

    // A small exact piece from append is widened to the piece size for small room.
    Utils::ByteQueue widened;
    appendVector(widened, bytes(10, 0));
    std::uint8_t* room = widened.appendRoom(20);
    std::memset(room, 0xEE, 20);
    EXPECT_EQ(widened.getPieceCount(), 1u);
    EXPECT_EQ(widened.getPieceCapacity(0), 4096u);
    EXPECT_EQ(*widened.peek(9, 1), 9);
    EXPECT_EQ(*widened.peek(10, 1), 0xEE);
    EXPECT_EQ(widened.appendRoom(0), nullptr);
}

TEST(ByteQueue, DropFrontTruncateAndClearAtTheirLimits)
{
    Utils::ByteQueue queue;
    appendVector(queue, bytes(30, 0));
    appendVector(queue, bytes(30, 30));
    // Truncating only ever shortens: a length equal to the size or beyond it changes nothing.
    queue.truncate(60);
    EXPECT_EQ(queue.getSize(), 60u);
    queue.truncate(1000);
    EXPECT_EQ(queue.getSize(), 60u);
    queue.dropFront(30); // a whole piece
    EXPECT_EQ(queue.getSize(), 30u);
    EXPECT_EQ(*queue.peek(0, 1), 30);
    queue.dropFront(0);
    EXPECT_EQ(queue.getSize(), 30u);
    queue.dropFront(30);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.getPieceCount(), 0u);
    queue.dropFront(5); // on an empty queue
    EXPECT_TRUE(queue.front().empty());
    appendVector(queue, bytes(5, 0));
    queue.clear();
    EXPECT_EQ(queue.getSize(), 0u);
    // Nothing is copied out of an empty queue, so the null destination is not written to.
    EXPECT_EQ(queue.copy(0, nullptr, 10), 0u);
    EXPECT_EQ(queue.findFirstOf("\n"), Utils::ByteQueue::kNotFound);
}

// Random operations against a plain deque: contents, counts and searches must agree.
TEST(ByteQueue, BehavesLikeADequeUnderRandomOperations)
{
    // The fixed seed repeats the same sequence on every run with the same library, so a failing
    // step can be reproduced.
    std::mt19937 random(20240611);
    Utils::ByteQueue queue;
    std::deque<std::uint8_t> model;
    // Runs on through both ways of appending, so neighbouring bytes differ and a lost or shifted
    // byte shows.
    std::uint8_t next = 0;
    // Both ends are included: pick(6) yields 0 to 6, the six numbered cases and the default.
    auto pick = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit)(random); };

    for (int step = 0; step < 6000; ++step) {
        switch (pick(6)) {
        case 0: {
            std::vector<std::uint8_t> data(pick(9000));
            for (auto& b : data)
                model.push_back(b = next++);
            appendVector(queue, data);
            break;
        }
        case 1: {
            const std::size_t n = pick(6000);
            // With n = 0 the returned room may be null; the loop below then never touches it.
            std::uint8_t* room = queue.appendRoom(n);
            for (std::size_t i = 0; i < n; ++i)
                model.push_back(room[i] = next++);
            break;
        }
        case 2: {
            // Reaches up to 10 past the end. The model is resized only downwards, because a deque
            // would otherwise grow where the queue stays as it is.
            const std::size_t n = pick(model.size() + 10);
            queue.truncate(n);
            if (n < model.size())
                model.resize(n);
            break;
        }
        case 3: {
            const std::size_t n = pick(model.size() / 2 + 10);
            queue.dropFront(n);
            // The count can exceed a short model, and erasing past its end is undefined, so it is
            // clamped here while the queue gets the raw number.
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(n, model.size())));
            break;
        }
        case 4: {
            const std::size_t offset = pick(model.size());
            const std::size_t n = pick(12000);
            const std::uint8_t* run = queue.peek(offset, n);
            if (n == 0 || offset + n > model.size()) {
                ASSERT_EQ(run, nullptr);
            } else {
                ASSERT_NE(run, nullptr);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(run[i], model[offset + i]) << "step " << step;
            }
            break;
        }
        case 5: {
            const std::size_t offset = pick(model.size() + 5);
            std::vector<std::uint8_t> out(pick(20000));
            const std::size_t copied = queue.copy(offset, out.data(), out.size());
            // The offset is compared first because the unsigned subtraction would wrap for an
            // offset behind the end.
            ASSERT_EQ(copied, offset < model.size() ? std::min(out.size(), model.size() - offset) : 0u);
            for (std::size_t i = 0; i < copied; ++i)
                ASSERT_EQ(out[i], model[offset + i]);
            break;
        }
        default: {
            const char set[2] = {static_cast<char>(pick(255)), static_cast<char>(pick(255))};
            const std::size_t from = pick(model.size());
            std::uint64_t expected = Utils::ByteQueue::kNotFound;
            for (std::size_t i = from; i < model.size(); ++i) {
                // char may be signed, so the set is compared as unsigned bytes; otherwise values
                // from 128 up would never match.
                if (model[i] == static_cast<std::uint8_t>(set[0]) || model[i] == static_cast<std::uint8_t>(set[1])) {
                    expected = i;
                    break;
                }
            }
            // The explicit length is needed: the set has no terminator and may itself contain a
            // zero byte.
            ASSERT_EQ(queue.findFirstOf(std::string_view(set, 2), from), expected);
            break;
        }
        }
        ASSERT_EQ(queue.getSize(), model.size()) << "step " << step;
        const auto front = queue.front();
        ASSERT_EQ(front.empty(), model.empty());
        if (!front.empty()) {
            ASSERT_EQ(front[0], model.front());
        }
    }
}
