#include "OutputFolder.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/TextUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    m_folder.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder.valid()) {
        error = "cannot open the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return true;
}

Utils::UniqueFd OutputFolder::openSubfolder(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return Utils::UniqueFd();
    return Utils::UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    Utils::UniqueFd subfolder;
    int folder = m_folder.get();
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        Utils::UniqueFd next = openSubfolder(folder, pieces[i]);
        if (!next.valid()) {
            error = "cannot write " + full + ": " + pieces[i] + " is not a folder of its own (" + std::strerror(errno) +
                    ")";
            return false;
        }
        subfolder = std::move(next);
        folder = subfolder.get();
    }
    const std::string& name = pieces.back();
    std::string temporary;
    Utils::UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        file.reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid() && errno != EEXIST)
            break;
    }
    if (!file.valid()) {
        error = "cannot write " + full + ": " + std::strerror(errno);
        return false;
    }
    const int writeError = Utils::writeAll(file.get(), data, size);
    const int closeError = file.close();
    if (writeError != 0 || closeError != 0 || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int why = writeError != 0 ? writeError : closeError != 0 ? closeError : errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        error = "cannot write " + full + ": " + std::strerror(why);
        return false;
    }
    return true;
}

} // namespace KvTool
