#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Translation {
class VariableSet;
}

namespace KVApp {

// A device's properties as name and text pairs in the order they were added, for display
// and as the variables of translated device texts. Adding a name that is already present
// keeps the first text. Texts are stored as given: values read from a medium or from the
// hardware stay literal text.
class DevicePropertyList {
public:
    using Entry = std::pair<std::string, std::string>;

    // True when the name was new.
    bool add(const std::string& name, std::string text);
    // Null when the name is missing.
    const std::string* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    const std::vector<Entry>& getEntries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }

    // Adds every pair to the set (a name the set holds already keeps its text).
    void copyTo(Translation::VariableSet& variables) const;

private:
    std::vector<Entry> m_entries;
};

} // namespace KVApp
