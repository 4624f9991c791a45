/*
 * Turns a waitpid status into one atomic exit code for other threads.
 */
#include "core/src/ChildExit.h"

#include <sys/wait.h>

namespace Utils {

void ChildExit::record(int waitStatus)
{
    m_code.store(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : kBySignal, std::memory_order_release);
}

} // namespace Utils
