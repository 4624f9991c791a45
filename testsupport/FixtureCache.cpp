/*
 * Makes a test fixture once and then hands out the finished folder. The folder's name ends in a
 * digest of the recipe and of each tool's path, size and time, so a change in one of them leads to
 * another folder. The marker file .made tells a finished folder from a leftover; it is looked for
 * first without the lock and again under it. The caller's function fills a scratch folder, which
 * is renamed into place only after it reported success.
 */
#include "testsupport/FixtureCache.h"

#include "testsupport/ToolRunner.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KvTest {

namespace {

std::string fixturesRoot()
{
    if (const char* root = std::getenv("KV_TEST_FIXTURES"); root && *root)
        return root;
    return (std::filesystem::path(KV_BINARY_DIR) / "test-fixtures").string();
}

// Holds an exclusive lock on a file for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

} // namespace

std::string digestOf(const void* data, std::size_t size, std::string seed)
{
    std::uint64_t hash = 1469598103934665603ull;
    // The seed and the data run through one hash state with nothing between them, so seed "ab"
    // with data "c" gives the same digest as seed "a" with data "bc".
    auto mix = [&hash](const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
    };
    mix(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    mix(static_cast<const unsigned char*>(data), size);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

CachedFixture cachedFixture(const std::string& name, const std::string& recipe, const std::vector<std::string>& tools,
                            const std::function<std::string(const std::string& folder)>& make)
{
    std::string key = recipe;
    for (const std::string& tool : tools) {
        const std::string path = findTool(tool);
        if (path.empty())
            return {{}, tool + " is not installed"};
        struct stat info {};
        ::stat(path.c_str(), &info);
        key += "\n" + path + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtime);
    }
    const std::string root = fixturesRoot();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    const std::string folder = root + "/" + name + "-" + digestOf(key.data(), key.size());
    const std::string done = folder + "/.made";
    if (std::filesystem::exists(done, error))
        return {folder, {}};

    FileLock lock(folder + ".lock");
    // Another process may have finished the fixture while this one waited for the lock; without
    // this second look its folder would be removed while it is in use.
    if (std::filesystem::exists(done, error))
        return {folder, {}};
    std::filesystem::remove_all(folder, error);
    // The scratch folder stands beside the final one, so the rename stays within one directory and
    // others see the fixture whole or not at all.
    const std::string work = folder + ".part-" + std::to_string(::getpid());
    std::filesystem::remove_all(work, error);
    std::filesystem::create_directories(work, error);
    if (error)
        return {{}, "cannot make " + work + ": " + error.message()};
    const std::string problem = make(work);
    if (!problem.empty()) {
        std::filesystem::remove_all(work, error);
        return {{}, problem};
    }
    // The temporary stream closes at the end of this statement, so the marker is in place before
    // the rename.
    std::ofstream(work + "/.made") << key << "\n";
    std::filesystem::rename(work, folder, error);
    if (error) {
        std::filesystem::remove_all(work, error);
        return {{}, "cannot keep the fixture " + folder};
    }
    return {folder, {}};
}

} // namespace KvTest
