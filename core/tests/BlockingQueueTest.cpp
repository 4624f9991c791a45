#include "core/src/BlockingQueue.h"
#include "core/src/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Threads::BlockingQueue;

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

    int missing = 0, doubled = 0;
    for (auto& count : seen) {
        missing += count.load() == 0;
        doubled += count.load() > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(consumed.load(), kTotal);
}
