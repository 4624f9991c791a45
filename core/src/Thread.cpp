#include "core/src/Thread.h"

#include "core/src/ThreadObserver.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace Threads {

namespace {

int niceForLevel(int level)
{
    static constexpr int kNice[] = {19, 5, 0, -5, -10};
    return kNice[level];
}

void applyPriority(int tid, int level)
{
    // On Linux the nice value is per thread when addressed by thread id. Failures (no
    // privilege to raise a priority) leave the thread as it is.
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceForLevel(level));
}

} // namespace

Thread::~Thread()
{
    requestStop();
    wait();
}

bool Thread::start()
{
    if (!m_finished.load(std::memory_order_acquire))
        return false;
    wait();
    m_stopRequested.store(false, std::memory_order_release);
    m_exitCode.store(0, std::memory_order_release);
    m_nativeId.store(0, std::memory_order_release);
    m_finished.store(false, std::memory_order_release);
    try {
        m_thread = std::thread(&Thread::routine, this);
    } catch (const std::system_error&) {
        m_finished.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void Thread::routine()
{
    m_nativeId.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_release);
    const int pending = m_pendingPriority.load(std::memory_order_acquire);
    if (pending >= 0)
        applyPriority(m_nativeId.load(), pending);
    if (m_observer)
        m_observer->onThreadStart(*this);
    std::uint32_t code = kExitCodeUnknown;
    try {
        code = run();
    } catch (...) {
        // A body that throws ends its thread with an unknown exit code instead of
        // taking the whole process down.
    }
    if (m_observer)
        m_observer->onThreadEnd(*this);
    m_exitCode.store(code, std::memory_order_release);
    m_finished.store(true, std::memory_order_release);
}

void Thread::wait()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool Thread::isRunning()
{
    if (!m_finished.load(std::memory_order_acquire))
        return true;
    wait();
    return false;
}

bool Thread::terminate()
{
    isRunning();
    return false;
}

bool Thread::suspend()
{
    isRunning();
    return false;
}

bool Thread::resume()
{
    isRunning();
    return false;
}

void Thread::setPriority(int level)
{
    if (level < 0 || level > 4)
        return;
    m_pendingPriority.store(level, std::memory_order_release);
    if (!m_finished.load(std::memory_order_acquire))
        applyPriority(m_nativeId.load(std::memory_order_acquire), level);
}

} // namespace Threads
