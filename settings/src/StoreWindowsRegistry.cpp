/*
 * Turns a registry path into the path of an XML file and moves settings trees to and from it
 * through SettingsFile. The constructor does all the parsing and sets root, subkey and file path
 * together at its end, so a refused path leaves all three at their defaults. The other calls then
 * test only the root; create and save also make the missing folders before they write.
 */
#include "settings/src/StoreWindowsRegistry.h"

#include "core/src/PathUtils.h"
#include "core/src/XdgFolder.h"
#include "settings/src/SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace Configuration {

namespace {

constexpr SettingsFile::Format kFormat{true, true};

StoreWindowsRegistry::RootKey parseRoot(const std::string& text)
{
    if (text == "HKCU" || text == "HKEY_CURRENT_USER")
        return StoreWindowsRegistry::RootKey::currentUser;
    if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE")
        return StoreWindowsRegistry::RootKey::localMachine;
    return StoreWindowsRegistry::RootKey::none;
}

std::string rootFolder(StoreWindowsRegistry::RootKey root)
{
    switch (root) {
    case StoreWindowsRegistry::RootKey::currentUser:
        return Utils::getXdgFolder(Utils::EXdgFolder::config);
    case StoreWindowsRegistry::RootKey::localMachine:
        return "/etc";
    case StoreWindowsRegistry::RootKey::none:
        break;
    }
    return {};
}

// The file of a subkey below a root folder; empty when a segment is no valid file name.
std::string filePathOf(const std::string& folder, const std::string& subKey)
{
    // Going on with an empty folder would give a path directly below "/".
    if (folder.empty())
        return {};
    // Each segment brings its own leading slash, so a root of "/" would double it.
    std::string path = folder == "/" ? std::string() : folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = subKey.find('\\', start);
        const std::string segment = subKey.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!Utils::isValidFileName(segment))
            return {};
        path += "/" + segment;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    path += ".xml";
    // The suffix makes the last name longer than the segment tested above, so it is tested again.
    return Utils::isValidFileName(Utils::getFileName(path)) ? path : std::string();
}

} // namespace

std::unique_ptr<StoreWindowsRegistry> StoreWindowsRegistry::createFromPath(const std::string& path)
{
    return std::make_unique<StoreWindowsRegistry>(path);
}

StoreWindowsRegistry::StoreWindowsRegistry(const std::string& path)
{
    const std::size_t separator = path.find_first_of("\\/");
    if (separator == std::string::npos)
        return;
    const RootKey root = parseRoot(path.substr(0, separator));
    if (root == RootKey::none)
        return;
    std::string subKey = path.substr(separator + 1);
    // filePathOf and the depth test in save look only for the backslash.
    std::replace(subKey.begin(), subKey.end(), '/', '\\');
    std::string filePath = filePathOf(rootFolder(root), subKey);
    if (filePath.empty())
        return;
    m_rootKey = root;
    m_subKey = std::move(subKey);
    m_filePath = std::move(filePath);
}

bool StoreWindowsRegistry::makeFolders() const
{
    const std::string folder = Utils::getDirectory(m_filePath);
    // Makes the levels from the top down: "/etc/A/B" gives "/etc", "/etc/A", then the whole folder
    // once no further slash is found, which also ends the loop.
    for (std::size_t next = 1; next != std::string::npos;) {
        next = folder.find('/', next + 1);
        const std::string level = folder.substr(0, next);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes from a plain file of that name, so the last level must prove to be a
    // folder.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool StoreWindowsRegistry::create()
{
    if (m_rootKey == RootKey::none)
        return false;
    struct stat info {};
    // lstat does not follow links, so even a symbolic link without a target counts as existing.
    if (::lstat(m_filePath.c_str(), &info) == 0)
        return false;
    if (!makeFolders())
        return false;
    return SettingsFile::save(m_filePath, Group(), kFormat, false);
}

std::unique_ptr<Group> StoreWindowsRegistry::load()
{
    if (m_rootKey == RootKey::none)
        return nullptr;
    return SettingsFile::load(m_filePath, kFormat);
}

bool StoreWindowsRegistry::save(const Group& tree)
{
    if (m_rootKey == RootKey::none)
        return false;
    // "Software\Vendor\Product" has two and passes; "Software\Product" has one and is refused
    // before any folder is made.
    if (std::count(m_subKey.begin(), m_subKey.end(), '\\') < 2)
        return false;
    if (!makeFolders())
        return false;
    return SettingsFile::save(m_filePath, tree, kFormat);
}

} // namespace Configuration
