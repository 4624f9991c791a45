/*
 * Lists the regular files directly in the controller's save folder, sorted by path; the folder is
 * read anew at each call, so the list follows the disk.
 */
#include "pages/src/SavedFilesOfRun.h"

#include "app/src/KVController.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<SavedFile> SavedFilesOfRun::getSavedFiles() const
{
    std::vector<SavedFile> files;
    const std::string folder = m_controller.getSaveFolderPath();
    if (folder.empty())
        return files;
    // A missing folder gives the end iterator here instead of an exception, so the list stays
    // empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code statError;
        // Only plain files: a link could point anywhere outside the folder.
        if (!entry.is_regular_file(statError) || entry.is_symlink(statError))
            continue;
        // A file that vanished since it was listed has no size and is left out.
        const std::uintmax_t size = entry.file_size(statError);
        if (statError)
            continue;
        files.push_back(SavedFile{entry.path().string(), static_cast<std::uint64_t>(size), true});
    }
    std::sort(files.begin(), files.end(), [](const SavedFile& a, const SavedFile& b) { return a.path < b.path; });
    return files;
}
