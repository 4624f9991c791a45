#pragma once

namespace Threads {

class Thread;

// Told when a thread's body starts and ends (on that thread).
class ThreadObserver {
public:
    virtual ~ThreadObserver() = default;
    virtual void onThreadStart(Thread& thread) = 0;
    virtual void onThreadEnd(Thread& thread) = 0;
};

} // namespace Threads
