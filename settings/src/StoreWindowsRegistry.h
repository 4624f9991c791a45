#pragma once

#include "settings/src/ConfigurationStore.h"

#include <memory>
#include <string>

namespace Configuration {

// The settings store named by a registry path ("HKCU/Software/Vendor/Product"). On Linux
// a key is one file in SettingsFile's format: HKCU is the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), HKLM is /etc; the subkey's segments are folders
// and the last one plus ".xml" the file ("HKCU/Software/Vendor/Product" is
// ~/.config/Software/Vendor/Product.xml). Folders are made with mode 0700, the file with
// 0600. The registry's semantics stay: names load in byte order (values, then groups),
// floats keep their exact 32-bit value, vtNone values are not stored, and a save leaves
// exactly the tree.
class StoreWindowsRegistry : public Store {
public:
    enum class RootKey { none, currentUser, localMachine };

    static std::unique_ptr<StoreWindowsRegistry> createFromPath(const std::string& path);

    // The root is the text before the first "\" or "/": exactly "HKCU" or
    // "HKEY_CURRENT_USER", "HKLM" or "HKEY_LOCAL_MACHINE"; the rest, with every "/" made
    // "\", is the subkey. An unknown root, a path without a separator, or a subkey
    // segment that is no valid file name (Utils::isValidFileName) leaves the store
    // without a root: create and save answer false, load null.
    explicit StoreWindowsRegistry(const std::string& path);

    // True only when this call made the file (it did not exist before).
    bool create() override;
    std::unique_ptr<Group> load() override;
    // False without writing anything when the subkey has fewer than two "\" (a key
    // directly below the root or one level deeper is never written).
    bool save(const Group& tree) override;

    RootKey getRootKey() const { return m_rootKey; }
    const std::string& getSubKey() const { return m_subKey; }
    // The store's file; empty without a root.
    const std::string& getFilePath() const { return m_filePath; }

private:
    bool makeFolders() const;

    RootKey m_rootKey = RootKey::none;
    std::string m_subKey;
    std::string m_filePath;
};

} // namespace Configuration
