#pragma once

#include "app/src/Burn/SavedFileSource.h"

#include <vector>

namespace KVApp {

// The files one save run handled, in save order: each with where it was (or was to be)
// saved, its size and whether it was saved. Filled by the application controller on the
// GUI thread; the burn dialog reads the saved ones.
class SavedFileList : public SavedFileSource {
public:
    std::vector<SavedFile> getSavedFiles() const override { return m_files; }
    void clear() { m_files.clear(); }
    void add(SavedFile file) { m_files.push_back(std::move(file)); }
    std::size_t size() const { return m_files.size(); }

private:
    std::vector<SavedFile> m_files;
};

} // namespace KVApp
