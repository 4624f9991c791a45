#include "core/tests/TestFolders.h"
#include "settings/src/StoreWindowsRegistry.h"
#include "settings/tests/MountNamespace.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/tests/helpers/SaveLoopTrees.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Configuration::Group;
using Configuration::StoreWindowsRegistry;
using KvTest::dumpTree;
using KvTest::readBytes;
using KvTest::inMountNamespace;

const char* const kKey = KvTest::kSaveLoopKey;

void fillSmall(Group& tree)
{
    KvTest::fillSaveLoopFirst(tree);
}

void fillLarge(Group& tree, int values, std::size_t textSize)
{
    for (int i = 0; i < values; ++i)
        tree.getOrCreateValue("Recent/Item" + std::to_string(i)).setString(std::string(textSize, char('a' + i % 26)));
    tree.getOrCreateValue("Ratio").setFloat(0.25f);
}

bool hasTempFiles(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            return true;
    return false;
}

// A child saves the two trees in turn, endlessly; the parent kills it at a random moment
// (after its first complete save) and then finds the file holding exactly one of them.
// A saver process writes the two trees in turn, endlessly, and is killed at a random
// moment after its first complete save (by the helper settings_save_loop, 200 times);
// after each kill the file holds exactly one of the two trees. A kill loses no written data (unlike a power cut), so the syncs are not what is
// tested: in memory (/dev/shm, where present) the loop takes a fraction of the time.
TEST(SettingsSaveFailure, KilledMidSaveLeavesOneOfTheTwoTrees)
{
    const std::string helper = std::string(KV_BINARY_DIR) + "/bin/settings_save_loop";
    ASSERT_EQ(::access(helper.c_str(), X_OK), 0) << helper;
    const bool inMemory = ::access("/dev/shm", W_OK | X_OK) == 0;
    const std::string folder = (inMemory ? std::string("/dev/shm") : ::testing::TempDir()) + "/kv-savekill-"
                               + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    struct Remove {
        std::string path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removeFolder{folder};
    KvTest::ScopedEnv xdg("XDG_CONFIG_HOME", folder.c_str());
    Group first, second;
    KvTest::fillSaveLoopFirst(first);
    KvTest::fillSaveLoopSecond(second);
    StoreWindowsRegistry store(KvTest::kSaveLoopKey);
    ASSERT_TRUE(store.save(second));
    const std::string secondBytes = readBytes(store.getFilePath());
    ASSERT_TRUE(store.save(first));
    const std::string firstBytes = readBytes(store.getFilePath());

    // The span of one save sets the range of the random moments.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(store.save(i % 2 ? first : second));
    const auto saveMicros = std::max<long long>(
        50, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 6);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int kKills = 200;
    int toHelper[2], fromHelper[2];
    ASSERT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromHelper, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], 1);
    std::vector<std::string> args{helper, folder, std::to_string(kKills), std::to_string(2 * saveMicros),
                                  std::to_string(seed)};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    ASSERT_EQ(spawned, 0);
    struct Reap {
        pid_t pid;
        int in, out;
        ~Reap()
        {
            ::close(in);
            ::close(out);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } reap{child, toHelper[1], fromHelper[0]};

    int duringASave = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        char killed = 0;
        ASSERT_EQ(::read(fromHelper[0], &killed, 1), 1) << "the helper stopped after " << kill << " kills";
        const std::string bytes = readBytes(store.getFilePath());
        ASSERT_TRUE(bytes == firstBytes || bytes == secondBytes) << "kill " << kill << ": " << bytes.size() << " bytes";
        if (hasTempFiles(folder + "/Software/Example"))
            ++duringASave;
        ASSERT_EQ(::write(toHelper[1], "c", 1), 1);
    }
    // Some kills hit a save halfway; the next save removes what they left.
    RecordProperty("KillsDuringASave", duringASave);
    ASSERT_TRUE(store.save(first));
    EXPECT_FALSE(hasTempFiles(folder + "/Software/Example"));
    EXPECT_EQ(dumpTree(store.load().get()), dumpTree(&first));
}

// In the child: saves a small tree, then checks that saving the large tree fails and
// leaves the small tree's file as it was.
std::string checkFailedSaveKeepsOldFile(const std::string& configFolder)
{
    ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    StoreWindowsRegistry store(kKey);
    Group small, large;
    fillSmall(small);
    fillLarge(large, 40, 4096);
    const std::string before = readBytes(store.getFilePath());
    if (before.empty())
        return "no old file";
    if (store.save(large))
        return "the large save answered true";
    if (readBytes(store.getFilePath()) != before)
        return "the old file changed";
    if (dumpTree(store.load().get()) != dumpTree(&small))
        return "the old file no longer loads as before";
    if (hasTempFiles(Configuration::StoreWindowsRegistry(kKey).getFilePath().substr(
            0, store.getFilePath().rfind('/'))))
        return "a temporary file was left behind";
    return {};
}

TEST(SettingsSaveFailure, FullDiskAndReadOnlyMountKeepTheOldFile)
{
    KvTest::TempFolder folder("savefail");
    const std::string tmpfs = folder / "tmpfs";
    const std::string readOnly = folder / "readonly";
    std::filesystem::create_directories(tmpfs);
    std::filesystem::create_directories(readOnly);

    const std::string complaint = inMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        Group small;
        fillSmall(small);
        for (const std::string& config : {tmpfs, readOnly}) {
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            if (!StoreWindowsRegistry(kKey).save(small))
                return "the small save failed in " + config;
        }
        if (::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
            || ::mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("skip: cannot bind-mount read-only: ") + std::strerror(errno);
        for (const std::string& config : {tmpfs, readOnly}) {
            const std::string failure = checkFailedSaveKeepsOldFile(config);
            if (!failure.empty())
                return config + ": " + failure;
        }
        return {};
    });
    if (complaint.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << complaint.substr(6);
    EXPECT_EQ(complaint, "");
}

} // namespace
