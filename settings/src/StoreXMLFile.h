#pragma once

#include "settings/src/ConfigurationStore.h"

#include <string>

namespace Configuration {

// A settings store in one XML file (SettingsFile's format, document order, floats with six
// significant digits).
class StoreXMLFile : public Store {
public:
    // A path starting with "~" while HOME is set becomes HOME, "/" and the rest after the
    // "~". Logs the resulting path at debug level.
    explicit StoreXMLFile(const std::string& path);

    // Keeps an existing file aside (never overwrites it), then saves an empty tree.
    bool create() override;
    std::unique_ptr<Group> load() override;
    // Makes the folder first (its outcome is not checked: the save reports the failure).
    bool save(const Group& tree) override;

    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
};

} // namespace Configuration
