#include "OutputFolder.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/PartFile.h"
#include "core/src/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace KvTool {

namespace {

bool isBadPiece(const std::string& piece)
{
    return piece.empty() || piece == "." || piece == "..";
}

} // namespace

bool OutputFolder::open(const std::string& path, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The folder the user named, by its real path: a link given as the folder is the
    // user's choice; anything planted later is not followed.
    const std::string real = std::filesystem::canonical(path, ec).string();
    const int opened = ec ? ec.value() : m_folder.open(real, false);
    if (opened != 0) {
        error = "cannot open the folder " + path + ": " + std::strerror(opened);
        return false;
    }
    m_path = path;
    return true;
}

bool OutputFolder::writeFile(const std::string& relative, const void* data, std::size_t size, std::string& error)
{
    const std::string full = m_path + "/" + relative;
    std::vector<std::string> pieces;
    Utils::split(relative, "/", "", pieces);
    if (pieces.empty() || std::any_of(pieces.begin(), pieces.end(), isBadPiece)) {
        error = "cannot write " + full + ": a bad name";
        return false;
    }
    // The folder the file goes in: the output folder, or the innermost subfolder opened here.
    Files::HeldFolder subfolder;
    const Files::HeldFolder* folder = &m_folder;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        Files::HeldFolder next;
        if (const int opened = folder->openSubfolder(pieces[i], true, next); opened != 0) {
            error = "cannot write " + full + ": " + pieces[i] + " is not a folder of its own (" +
                    std::strerror(opened) + ")";
            return false;
        }
        subfolder = std::move(next);
        folder = &subfolder;
    }
    if (const int written = Files::PartFile::writeWhole(*folder, pieces.back(), data, size); written != 0) {
        error = "cannot write " + full + ": " +
                (written == EEXIST ? std::string("something already has that name") : std::strerror(written));
        return false;
    }
    return true;
}

} // namespace KvTool
