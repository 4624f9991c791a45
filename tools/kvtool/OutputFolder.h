#pragma once

#include "core/src/HeldFolder.h"

#include <cstddef>
#include <string>

namespace KvTool {

// Writes files below one output folder without ever following a link planted in it or
// replacing anything there: the folder is held (Files::HeldFolder), each folder on the way
// is made and opened under its parent, never through a link, and each file is written
// whole under a name nothing has yet. Only the output folder itself is opened by its path.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Makes the folder (and its parents) when missing and opens it. False with a message.
    bool open(const std::string& path, std::string& error);

    // Writes size bytes as the new file at relative ("a/b/name", no empty, "." or ".."
    // piece), making the folders on the way. False with a message; a file or link that
    // already has the name stays as it was.
    bool writeFile(const std::string& relative, const void* data, std::size_t size, std::string& error);

private:
    std::string m_path;
    Files::HeldFolder m_folder;
};

} // namespace KvTool
