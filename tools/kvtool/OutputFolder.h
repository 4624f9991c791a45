#pragma once

#include "core/src/UniqueFd.h"

#include <cstddef>
#include <string>

namespace KvTool {

// Writes files below one output folder without ever following a link planted in it: each
// folder on the way is made with mkdirat and opened with openat under its parent
// (O_DIRECTORY|O_NOFOLLOW), and each file is written to a new temporary name (O_CREAT|
// O_EXCL|O_NOFOLLOW) and renamed over its final name, which replaces a link there instead
// of writing through it. Only the output folder itself is opened by its path.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Makes the folder (and its parents) when missing and opens it. False with a message.
    bool open(const std::string& path, std::string& error);

    // Writes size bytes as the file at relative ("a/b/name", no empty, "." or ".." piece),
    // making the folders on the way. False with a message; the old file then stays.
    bool writeFile(const std::string& relative, const void* data, std::size_t size, std::string& error);

private:
    static Utils::UniqueFd openSubfolder(int parent, const std::string& name);

    std::string m_path;
    Utils::UniqueFd m_folder;
};

} // namespace KvTool
