#pragma once

// Holds every read of a device in memory after the first until the test opens the gate:
// a copy stops in its second read, with its first chunk copied and shown, for as long as
// the test looks at it. Called on the reading thread (hold) and the test's (the rest).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace PageTest {

class ReadGate {
public:
    // Counts the read and, from the second on, waits until the gate is open.
    void hold(std::uint64_t first);
    void release();
    // Whether a read waits at the gate (the copy has got past its first read).
    bool waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    int m_reads = 0;
    bool m_open = false;
};

} // namespace PageTest
