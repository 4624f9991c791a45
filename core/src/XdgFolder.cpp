#include "core/src/XdgFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Utils {

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string getHomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return withoutTrailingSlashes(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return withoutTrailingSlashes(found->pw_dir);
    return {};
}

std::string getXdgFolder(EXdgFolder which)
{
    const char* variable = "XDG_CONFIG_HOME";
    const char* fallback = "/.config";
    switch (which) {
    case EXdgFolder::config:
        break;
    case EXdgFolder::cache:
        variable = "XDG_CACHE_HOME";
        fallback = "/.cache";
        break;
    case EXdgFolder::data:
        variable = "XDG_DATA_HOME";
        fallback = "/.local/share";
        break;
    }
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return withoutTrailingSlashes(value);
    const std::string home = getHomeFolder();
    if (home.empty())
        return {};
    return (home == "/" ? std::string() : home) + fallback;
}

} // namespace Utils
