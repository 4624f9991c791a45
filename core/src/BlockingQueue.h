#pragma once

#include "core/src/Semaphore.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace Threads {

// A bounded first-in first-out ring of elements shared between threads. Producers wait
// on a "free" count and consumers on a "used" count; the lock is held only while a slot
// index is taken, never while anyone waits. The queue never deletes what a pointer
// element points to: owners drain pointer queues themselves.
template <class T>
class BlockingQueue {
public:
    explicit BlockingQueue(std::uint32_t capacity)
        : m_slots(std::max<std::uint32_t>(capacity, 1)),
          m_free(static_cast<std::uint32_t>(m_slots.size()), static_cast<std::uint32_t>(m_slots.size())),
          m_used(static_cast<std::uint32_t>(m_slots.size()), 0)
    {
    }
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void push(T element)
    {
        m_free.wait();
        store(std::move(element));
    }

    // False (nothing stored) when no slot frees up within the time-out.
    bool tryPush(T element, std::uint32_t timeoutMilliseconds)
    {
        if (!m_free.wait(timeoutMilliseconds))
            return false;
        store(std::move(element));
        return true;
    }

    T pop()
    {
        m_used.wait();
        return take();
    }

    // (false, empty element) when nothing arrives within the time-out (0: do not wait).
    std::pair<bool, T> tryPop(std::uint32_t timeoutMilliseconds)
    {
        if (!m_used.wait(timeoutMilliseconds))
            return {false, T{}};
        return {true, take()};
    }

    // As tryPop, but waits until count elements are queued (1 to the capacity) or the
    // time-out passes, and takes one if any is there then. A consumer that takes the
    // elements in batches sleeps through the pushes before the count is reached.
    std::pair<bool, T> tryPopGathered(std::uint32_t count, std::uint32_t timeoutMilliseconds)
    {
        if (!m_used.waitForAtLeast(count, timeoutMilliseconds))
            return {false, T{}};
        return {true, take()};
    }

    // Limits how many slots producers may fill to min(count, capacity). Withholding
    // slots waits until that many are free; it does so without holding the queue lock,
    // so consumers can keep emptying the queue meanwhile.
    void setUsableSlots(std::uint32_t count)
    {
        std::lock_guard<std::mutex> config(m_configMutex);
        const auto capacity = getCapacity();
        const std::uint32_t withheld = capacity - std::min(count, capacity);
        for (; m_withheld < withheld; ++m_withheld)
            m_free.wait();
        for (; m_withheld > withheld; --m_withheld)
            m_free.release();
    }

    std::uint32_t getCapacity() const { return static_cast<std::uint32_t>(m_slots.size()); }

    // The number of queued elements at this moment (a snapshot).
    std::uint32_t getCount() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    void store(T&& element)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_slots[m_write] = std::move(element);
            m_write = (m_write + 1) % getCapacity();
            ++m_count;
        }
        m_used.release();
    }

    T take()
    {
        T element;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            element = std::move(m_slots[m_read]);
            m_slots[m_read] = T{};
            m_read = (m_read + 1) % getCapacity();
            --m_count;
        }
        m_free.release();
        return element;
    }

    std::vector<T> m_slots;
    mutable std::mutex m_lock;
    std::mutex m_configMutex;
    Semaphore m_free;
    Semaphore m_used;
    std::uint32_t m_read = 0;
    std::uint32_t m_write = 0;
    std::uint32_t m_count = 0;
    std::uint32_t m_withheld = 0;
};

} // namespace Threads
