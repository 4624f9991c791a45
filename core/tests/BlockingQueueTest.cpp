#include "core/src/BlockingQueue.h"
#include "core/src/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using Threads::BlockingQueue;

namespace {

// From how often each element was taken: how many were never taken, how many more than once.
std::pair<int, int> blockingQueueDeliveryFaults(const std::vector<std::atomic<int>>& seen)
{
    int missing = 0;
    int doubled = 0;
    for (const auto& count : seen) {
        missing += count.load() == 0;
        doubled += count.load() > 1;
    }
    return {missing, doubled};
}

} // namespace

TEST(BlockingQueue, TryPushTimesOutWhenFullAndSucceedsAfterPop)
{
    BlockingQueue<int> queue(2);
    queue.push(1);
    queue.push(2);
    const auto start = Utils::getMonotonicMilliseconds();
    EXPECT_FALSE(queue.tryPush(3, 100));
    const auto elapsed = Utils::getMonotonicMilliseconds() - start;
    EXPECT_GE(elapsed, 95u);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_TRUE(queue.tryPush(3, 100));
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop(), 3);
}

TEST(BlockingQueue, TryPopOnEmptyReturnsAtOnce)
{
    BlockingQueue<int*> queue(4);
    const auto [got, element] = queue.tryPop(0);
    EXPECT_FALSE(got);
    EXPECT_EQ(element, nullptr);
}

TEST(BlockingQueue, OrderIsKeptAcrossTheWrapOfTheRing)
{
    BlockingQueue<int> queue(3);
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 10; ++round) {
        queue.push(next++);
        queue.push(next++);
        EXPECT_EQ(queue.pop(), expected++);
        EXPECT_EQ(queue.pop(), expected++);
    }
    EXPECT_EQ(queue.getCount(), 0u);
}

TEST(BlockingQueue, SetUsableSlotsWithholdsAndGivesBack)
{
    BlockingQueue<int> queue(4);
    queue.setUsableSlots(1);
    EXPECT_TRUE(queue.tryPush(1, 0));
    EXPECT_FALSE(queue.tryPush(2, 20));
    queue.setUsableSlots(4);
    EXPECT_TRUE(queue.tryPush(2, 0));
    EXPECT_TRUE(queue.tryPush(3, 0));
    EXPECT_TRUE(queue.tryPush(4, 0));
    EXPECT_FALSE(queue.tryPush(5, 0));
    queue.setUsableSlots(100); // clamped to the capacity
    EXPECT_FALSE(queue.tryPush(5, 0));
}

TEST(BlockingQueue, SetUsableSlotsWaitsForAConsumerInsteadOfDeadlocking)
{
    BlockingQueue<int> queue(4);
    for (int i = 0; i < 4; ++i)
        queue.push(i);
    std::thread consumer([&] {
        // Sleeps so that setUsableSlots usually waits before the pops (either order passes).
        Utils::sleepMilliseconds(20);
        for (int i = 0; i < 4; ++i)
            queue.pop();
    });
    queue.setUsableSlots(2); // needs two free slots, which the consumer makes
    consumer.join();
    EXPECT_TRUE(queue.tryPush(1, 0));
    EXPECT_TRUE(queue.tryPush(2, 0));
    EXPECT_FALSE(queue.tryPush(3, 0));
}

TEST(BlockingQueue, ManyProducersAndConsumersDeliverEveryElementExactlyOnce)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 50000;
    constexpr int kTotal = kProducers * kPerProducer;
    BlockingQueue<int> queue(32);
    std::vector<std::atomic<int>> seen(kTotal);
    std::atomic<int> consumed{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const int value = p * kPerProducer + i;
                if (i % 2)
                    queue.push(value);
                else
                    while (!queue.tryPush(value, 1)) {
                    }
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            for (;;) {
                auto [got, value] = queue.tryPop(5);
                if (!got) {
                    if (consumed.load() >= kTotal)
                        return;
                    continue;
                }
                if (value < 0)
                    return;
                seen[value].fetch_add(1);
                consumed.fetch_add(1);
            }
        });
    for (int p = 0; p < kProducers; ++p)
        threads[p].join();
    for (int c = 0; c < kConsumers; ++c)
        queue.push(-1); // one end marker per consumer
    for (int c = 0; c < kConsumers; ++c)
        threads[kProducers + c].join();

    const auto [missing, doubled] = blockingQueueDeliveryFaults(seen);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(consumed.load(), kTotal);
}

// A consumer that takes elements in batches waits for a batch, not for each element: with
// enough queued (a count above the capacity counts as the capacity) it takes one at once,
// without waiting it takes what is there, and an empty queue gives nothing.
TEST(BlockingQueue, AGatheringPopTakesAtOnceWhatIsThereWhenItNeedNotWait)
{
    BlockingQueue<int> queue(8);
    EXPECT_FALSE(queue.tryPopGathered(2, 0).first);
    for (int i = 0; i < 8; ++i)
        queue.push(i);
    // Each call would sleep out its time-out if it waited for a count the queue cannot
    // reach: the test waits for the calls to return, and fails if they do not.
    std::atomic<int> returned{0};
    std::vector<int> taken;
    std::thread consumer([&] {
        taken.push_back(queue.tryPopGathered(100, 60000).second); // 8 queued: the most there can be
        taken.push_back(queue.tryPopGathered(7, 60000).second);
        ++returned;
    });
    const auto deadline = Utils::getMonotonicMilliseconds() + 30000;
    while (returned.load() == 0 && Utils::getMonotonicMilliseconds() < deadline)
        Utils::sleepMilliseconds(1);
    EXPECT_EQ(returned.load(), 1) << "a gathering pop waited for a count the queue already had";
    consumer.join();
    EXPECT_EQ(taken, (std::vector<int>{0, 1}));
    const auto [got, element] = queue.tryPopGathered(50, 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(element, 2);
    EXPECT_EQ(queue.getCount(), 5u);
}

// Beside a gathering consumer that waits for two elements, a plain consumer gets every
// single element pushed: the wake-up of a push is never spent on the gathering consumer
// alone (which would sleep on, one short) while the plain one sleeps with the element
// there. Each element must be taken before the next is pushed; a lost wake-up stops the
// rounds, and the test fails once it has waited far longer than any round takes.
TEST(BlockingQueue, APlainConsumerIsWokenForEachElementBesideAGatheringOne)
{
    constexpr int kRounds = 200;
    constexpr std::uint32_t kLongWait = 600000;
    BlockingQueue<int> queue(8);
    std::atomic<int> plainTaken{0};
    std::atomic<int> gatheredTaken{0};
    std::thread gathering([&] {
        for (;;) {
            const auto [got, value] = queue.tryPopGathered(2, kLongWait);
            if (got && value < 0)
                return;
            if (got)
                ++gatheredTaken;
        }
    });
    std::thread plain([&] {
        for (;;) {
            const auto [got, value] = queue.tryPop(kLongWait);
            if (got && value < 0)
                return;
            if (got)
                ++plainTaken;
        }
    });
    const auto deadline = Utils::getMonotonicMilliseconds() + 60000;
    int round = 0;
    for (; round < kRounds; ++round) {
        queue.push(round);
        while (plainTaken.load() + gatheredTaken.load() <= round && Utils::getMonotonicMilliseconds() < deadline)
            Utils::sleepMilliseconds(1);
        if (plainTaken.load() + gatheredTaken.load() <= round)
            break;
    }
    EXPECT_EQ(round, kRounds) << "an element stayed in the queue while a consumer slept";
    EXPECT_EQ(gatheredTaken.load(), 0) << "the gathering consumer took an element before two were there";
    queue.push(-1); // the plain consumer's end, then two for the gathering one
    plain.join();
    queue.push(-1);
    queue.push(-1);
    gathering.join();
}

// A gathering consumer beside a plain one, under load: every element reaches exactly one
// of them.
TEST(BlockingQueue, AGatheringAndAPlainConsumerGetEveryElementExactlyOnce)
{
    constexpr int kTotal = 100000;
    constexpr std::uint32_t kBatch = 16;
    BlockingQueue<int> queue(64);
    std::vector<std::atomic<int>> seen(kTotal);
    const auto take = [&](int value) {
        if (value < 0)
            return false;
        seen[value].fetch_add(1);
        return true;
    };
    std::thread plain([&] {
        for (bool more = true; more;) {
            const auto [got, value] = queue.tryPop(100);
            more = !got || take(value);
        }
    });
    std::thread gathering([&] {
        for (bool more = true; more;) {
            auto [got, value] = queue.tryPopGathered(kBatch, 100);
            for (more = !got || take(value); more;) {
                std::tie(got, value) = queue.tryPop(0);
                if (!got)
                    break;
                more = take(value);
            }
        }
    });
    for (int i = 0; i < kTotal; ++i)
        queue.push(i);
    // Enough end markers for the gathering consumer's batch after the plain one took its own.
    for (std::uint32_t i = 0; i <= kBatch; ++i)
        queue.push(-1);
    plain.join();
    gathering.join();
    const auto [missing, doubled] = blockingQueueDeliveryFaults(seen);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
}
