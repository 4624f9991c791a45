#pragma once

#include <memory>

namespace Threads {
class Thread;
}

namespace KVApp {

// What shutdown leaves behind on purpose: workers that did not end within the shutdown's
// bound, and what they still use. They are kept for the rest of the process and never
// destroyed: destroying a running worker would join it (the exit would hang on a stuck
// read or write) and destroying its data would pull it away under it. Nothing joins the
// threads; the end of the process takes them with it.
class ShutdownLeftovers {
public:
    // Keeps the worker, unjoined.
    static void keepThread(std::unique_ptr<Threads::Thread> thread);
    // Keeps an object a left worker uses; null is ignored.
    template <typename T>
    static void keep(std::unique_ptr<T> object)
    {
        if (object)
            hold(std::shared_ptr<void>(std::move(object)));
    }
    // How many objects have been left behind in this process.
    static std::size_t count();

private:
    static void hold(std::shared_ptr<void> object);
};

} // namespace KVApp
