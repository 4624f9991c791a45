/*
 * Works out per-user folders from the environment, falling back on the password database and fixed
 * names. getHomeFolder is the base of the other two functions, and getDocumentsFolder also uses
 * getXdgFolder to locate the user-dirs file. Each call reads the environment again, so a changed
 * variable takes effect at once.
 */
#include "core/src/XdgFolder.h"

#include <cstdlib>
#include <fstream>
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

// The folder of one line of the user-dirs file ("XDG_DOCUMENTS_DIR="$HOME/Dokumente""),
// or empty when the line does not name one.
std::string userDirFromLine(const std::string& line, const std::string& key, const std::string& home)
{
    const std::string prefix = key + "=\"";
    // The length test makes sure the final quote is not the opening one. The match is exact, so a
    // line with leading blanks or text after the closing quote is passed over.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
        return {};
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // With home "/home/user", "$HOME/Dokumente" becomes "/home/user/Dokumente".
    if (value.compare(0, 5, "$HOME") == 0)
        value = home + value.substr(5);
    // A relative folder counts as no answer, and the caller goes on to the next line.
    if (value.empty() || value.front() != '/')
        return {};
    return withoutTrailingSlashes(value);
}

} // namespace

std::string getDocumentsFolder()
{
    if (const char* value = std::getenv("XDG_DOCUMENTS_DIR"); value && value[0] == '/')
        return withoutTrailingSlashes(value);
    const std::string home = getHomeFolder();
    if (home.empty())
        return {};
    const std::string config = getXdgFolder(EXdgFolder::config);
    if (!config.empty()) {
        // If the file cannot be opened, the first getline fails and the default below applies.
        // Otherwise the first usable line wins.
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string folder = userDirFromLine(line, "XDG_DOCUMENTS_DIR", home);
            if (!folder.empty())
                return folder;
        }
    }
    // A home of "/" is dropped here to give "/Documents" and not "//Documents".
    return (home == "/" ? std::string() : home) + "/Documents";
}

std::string getHomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return withoutTrailingSlashes(home);
    // sysconf answers -1 when the system states no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found must be tested too. The
    // strings of the entry lie in buffer, so the folder is copied out before buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return withoutTrailingSlashes(found->pw_dir);
    return {};
}

std::string getXdgFolder(EXdgFolder which)
{
    // The values for config are preset; the other cases replace both.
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
