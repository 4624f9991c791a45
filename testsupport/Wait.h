#pragma once

// Waiting in tests: on a condition, never for a fixed time. The limit only ends a test that
// would otherwise hang; a loaded machine makes the wait longer, never the test wrong.

#include <algorithm>
#include <chrono>
#include <thread>

namespace KvTest {

// Generous: reached only when the awaited thing never happens.
inline constexpr std::chrono::seconds kHangLimit{60};

// Polls a condition until it holds or the limit has passed; answers its last value.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kHangLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(50);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace KvTest
