#include "scratch/src/KeptFindsFolder.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
#include "core/src/PartFile.h"
#include "core/src/PathUtils.h"
#include "core/src/UniqueFd.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchFileRules.h"
#include "scratch/src/UnsavedFileKeeper.h"
#include "scratch/src/WorkDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KeptFindsFolder";
// Numbered names tried for a file whose name the save folder holds.
constexpr int kFileNames = 1000;
// Bytes copied at a time to another file system.
constexpr std::size_t kCopyPiece = 1u << 20;

std::string scratchFolderName()
{
    return Utils::getFileName(WorkDirectories::scratchFolderOf("/x"));
}

// Whether a name in a scratch folder is a file kept there for the user: no scratch file, no
// record, no hidden file (a save's part file).
bool isKeptInScratchFolder(const std::string& name)
{
    return !name.empty() && name.front() != '.' && !ScratchFileRules::isScratchFileName(name) &&
           !FindRecord::isRecordName(name);
}

// The names in an open folder that are regular files of the user's, not links, and that
// the filter takes.
std::vector<std::string> regularFilesIn(int folder, bool (*take)(const std::string&))
{
    std::vector<std::string> names;
    Utils::UniqueFd listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        return names;
    listing.release();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (take && !take(name)))
            continue;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid())
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isVisible(const std::string& name)
{
    return !name.empty() && name.front() != '.';
}

// The name with " (number)" before its extension; number 1 gives the name itself.
std::string numberedName(const std::string& name, int number)
{
    if (number == 1)
        return name;
    const std::string mark = " (" + std::to_string(number) + ")";
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name + mark : name.substr(0, dot) + mark + name.substr(dot);
}

// Copies the file name of the folder whole into the target folder as candidate: written
// under a part name, synced, then named without replacing anything. 0, or the errno
// (EEXIST: the name is taken; nothing is left of the copy then).
int copyAs(int from, const std::string& name, const Files::HeldFolder& target, const std::string& candidate)
{
    const Utils::UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid())
        return errno;
    Files::PartFile part;
    const Utils::UniqueFd out = part.create(target, Utils::newFileMode());
    if (!out.valid())
        return errno;
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (const int error = Utils::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got)); error != 0)
            return error;
    }
    part.giveMode();
    if (::fsync(out.get()) != 0)
        return errno;
    return part.keep(candidate);
}

// Copies the file whole under its name or, while that is taken, a numbered one. 0 with the
// name given, or the errno.
int copyWhole(int from, const std::string& name, const Files::HeldFolder& target, std::string& given)
{
    for (int number = 1; number <= kFileNames; ++number) {
        const std::string candidate = numberedName(name, number);
        if (target.hasName(candidate))
            continue;
        const int error = copyAs(from, name, target, candidate);
        if (error == 0)
            given = candidate;
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

} // namespace

std::string KeptFindsFolder::saveFolderNameOf(const std::string& name)
{
    const std::string unsaved = UnsavedFileKeeper::folderNameFor("");
    std::string base = name;
    // "... unsaved (n)": the number a taken name got.
    if (!base.empty() && base.back() == ')') {
        const std::size_t open = base.rfind(" (");
        if (open != std::string::npos && open + 3 <= base.size() &&
            std::all_of(base.begin() + static_cast<std::ptrdiff_t>(open) + 2, base.end() - 1,
                        [](char c) { return c >= '0' && c <= '9'; }))
            base.resize(open);
    }
    if (base.size() <= unsaved.size() || base.compare(base.size() - unsaved.size(), unsaved.size(), unsaved) != 0)
        return {};
    base.resize(base.size() - unsaved.size());
    return SaveFolderName::matches(base) ? base : std::string();
}

bool KeptFindsFolder::isKeptFolderName(const std::string& name)
{
    return !saveFolderNameOf(name).empty();
}

std::vector<std::string> KeptFindsFolder::filesIn(const std::string& folder)
{
    const Utils::UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid())
        return {};
    const bool scratch = Utils::getFileName(folder) == scratchFolderName();
    return regularFilesIn(held.get(), scratch ? isKeptInScratchFolder : isVisible);
}

std::vector<KeptFindsFolder::Found> KeptFindsFolder::lookIn(const std::string& parent)
{
    std::vector<Found> found;
    const Utils::UniqueFd held(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held.valid())
        return found;
    Utils::UniqueFd listing(::fcntl(held.get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        return found;
    listing.release();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isKeptFolderName(entry->d_name))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    names.push_back(scratchFolderName());
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(held.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const std::string path = parent == "/" ? "/" + name : parent + "/" + name;
        const std::size_t count = filesIn(path).size();
        if (count > 0)
            found.push_back(Found{path, count, name == scratchFolderName()});
    }
    return found;
}

KeptFindsFolder::Outcome KeptFindsFolder::saveInto(const std::string& folder, const std::string& saveDirectory)
{
    Outcome outcome;
    Files::HeldFolder kept;
    if ((outcome.error = kept.open(folder, false)) != 0)
        return outcome;
    const std::vector<std::string> names = filesIn(folder);
    outcome.left = names.size();
    const bool scratch = Utils::getFileName(folder) == scratchFolderName();
    std::string name = scratch ? std::string() : saveFolderNameOf(Utils::getFileName(folder));
    Files::HeldFolder target;
    // The folder the run saved into, where it is there; files that kept their run's names
    // never take a name it holds.
    outcome.error = name.empty() ? target.open(saveDirectory, true) : target.open(saveDirectory + "/" + name, true);
    if (outcome.error != 0)
        return outcome;
    outcome.target = target.getPath();
    for (const std::string& file : names) {
        std::string given;
        int error = EEXIST;
        for (int number = 1; number <= kFileNames && error == EEXIST; ++number) {
            given = numberedName(file, number);
            error = Files::HeldFolder::renameNoReplace(kept.descriptor(), file, target.descriptor(), given);
        }
        if (error == EXDEV) {
            error = copyWhole(kept.descriptor(), file, target, given);
            if (error == 0 && ::unlinkat(kept.descriptor(), file.c_str(), 0) != 0)
                KV_LOG(kLogTag, Log::kWarning) << "Saved " << folder << "/" << file << " as " << outcome.target
                                               << "/" << given << ", but could not remove it: " << std::strerror(errno);
        }
        if (error != 0) {
            outcome.error = error;
            KV_LOG(kLogTag, Log::kWarning) << "Could not save " << folder << "/" << file << " into "
                                           << outcome.target << ": " << std::strerror(error);
            continue;
        }
        ::fchmodat(target.descriptor(), given.c_str(), Utils::newFileMode(), 0);
        ++outcome.done;
        --outcome.left;
    }
    target.syncNames();
    kept.syncNames();
    if (!scratch && outcome.left == 0)
        ::rmdir(folder.c_str());
    KV_LOG(kLogTag, Log::kInfo) << "Saved " << outcome.done << " kept finds of " << folder << " into "
                                << outcome.target << "; " << outcome.left << " stayed";
    return outcome;
}

KeptFindsFolder::Outcome KeptFindsFolder::letGo(const std::string& folder)
{
    Outcome outcome;
    Files::HeldFolder kept;
    if ((outcome.error = kept.open(folder, false)) != 0)
        return outcome;
    const std::vector<std::string> names = filesIn(folder);
    outcome.left = names.size();
    for (const std::string& file : names) {
        if (::unlinkat(kept.descriptor(), file.c_str(), 0) != 0) {
            outcome.error = errno;
            continue;
        }
        ++outcome.done;
        --outcome.left;
    }
    kept.syncNames();
    if (Utils::getFileName(folder) != scratchFolderName() && outcome.left == 0)
        ::rmdir(folder.c_str());
    KV_LOG(kLogTag, Log::kInfo) << "Let go of " << outcome.done << " kept finds in " << folder << "; "
                                << outcome.left << " stayed";
    return outcome;
}

} // namespace KVApp
