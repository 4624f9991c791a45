// Test helper for the kill test. Arguments: the configuration folder, the number of kills,
// the longest wait before a kill in microseconds, and a random seed.
//
// For each kill it forks a saver that writes the two trees of SaveLoopTrees.h in turn,
// endlessly, into the registry-path store of that folder; once the saver has finished
// its first save, the helper waits a random time, kills it with SIGKILL, reaps it, writes
// "k" to standard output and waits for one byte on standard input (the test checks the
// file meanwhile). A small process forks cheaply, also under the sanitizers, which a
// test process does not.

#include "settings/src/StoreWindowsRegistry.h"
#include "settings/tests/helpers/SaveLoopTrees.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void saveForever(int progress)
{
    Configuration::Group first, second;
    KvTest::fillSaveLoopFirst(first);
    KvTest::fillSaveLoopSecond(second);
    Configuration::StoreWindowsRegistry store(KvTest::kSaveLoopKey);
    for (;;) {
        store.save(second);
        if (::write(progress, "s", 1) != 1)
            ::_exit(1);
        store.save(first);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    ::setenv("XDG_CONFIG_HOME", argv[1], 1);
    const int kills = std::atoi(argv[2]);
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    std::uniform_int_distribution<long> moment(0, std::atol(argv[3]));
    for (int kill = 0; kill < kills; ++kill) {
        int progress[2];
        if (::pipe(progress) != 0)
            return 3;
        const pid_t saver = ::fork();
        if (saver < 0)
            return 4;
        if (saver == 0) {
            ::close(progress[0]);
            saveForever(progress[1]);
        }
        ::close(progress[1]);
        char byte = 0;
        if (::read(progress[0], &byte, 1) != 1)
            return 5;
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(saver, SIGKILL);
        int status = 0;
        ::waitpid(saver, &status, 0);
        ::close(progress[0]);
        if (::write(1, "k", 1) != 1 || ::read(0, &byte, 1) != 1)
            return 6;
    }
    return 0;
}
