/*
 * Keeps a settings tree in one XML file, leaving the format to SettingsFile. The path is expanded
 * once, at construction, and an empty one makes create, load and save fail at once. create ends in
 * save, so both write the same way.
 */
#include "settings/src/StoreXMLFile.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "settings/src/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace Configuration {

namespace {

constexpr SettingsFile::Format kFormat{};

std::string expandHome(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    const char* home = std::getenv("HOME");
    if (!home)
        return path;
    // With HOME "/home/u", "~/a.xml" becomes "/home/u//a.xml"; the system reads the double slash
    // as one.
    return std::string(home) + "/" + path.substr(1);
}

} // namespace

StoreXMLFile::StoreXMLFile(const std::string& path)
    : m_path(expandHome(path))
{
    KV_LOG("StoreXMLFile", Log::kDebug) << m_path;
}

bool StoreXMLFile::create()
{
    if (m_path.empty())
        return false;
    struct stat info {};
    // If the old file cannot be moved aside, create gives up and leaves it alone.
    if (::lstat(m_path.c_str(), &info) == 0 && SettingsFile::moveAside(m_path).empty())
        return false;
    return save(Group());
}

std::unique_ptr<Group> StoreXMLFile::load()
{
    if (m_path.empty())
        return nullptr;
    return SettingsFile::load(m_path, kFormat);
}

bool StoreXMLFile::save(const Group& tree)
{
    if (m_path.empty())
        return false;
    const std::string folder = Utils::getDirectory(m_path);
    if (!folder.empty())
        Utils::createDirectories(folder);
    return SettingsFile::save(m_path, tree, kFormat);
}

} // namespace Configuration
