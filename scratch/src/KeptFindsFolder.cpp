/*
 * Finds the folders that hold kept finds, lists the files in them and deletes those files on
 * request. A folder is recognised by its name alone, which is taken apart until a save folder name
 * remains, while the scratch folder is matched by its own name. Looking through a parent, counting
 * and removing all go through the same file listing, so what is counted and what is removed follow
 * one rule. Nothing is remembered between calls: each reads the disk again.
 */
#include "scratch/src/KeptFindsFolder.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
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
// Only the last part of the path is used, so the parent passed in can be any.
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
    // closedir closes the descriptor it was given, so a duplicate is listed and the caller's stays
    // open for fstatat. Both share one read position, so the folder should come freshly opened.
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

} // namespace

std::string KeptFindsFolder::saveFolderNameOf(const std::string& name)
{
    const std::string unsaved = UnsavedFileKeeper::folderNameFor("");
    std::string base = name;
    // "... unsaved (n)": the number a taken name got.
    if (!base.empty() && base.back() == ')') {
        // "A unsaved (12)" has 14 characters and open is 9: positions 11 and 12 are digits, and
        // the cut to 9 leaves "A unsaved".
        const std::size_t open = base.rfind(" (");
        if (open != std::string::npos && open + 3 <= base.size() &&
            std::all_of(base.begin() + static_cast<std::ptrdiff_t>(open) + 2, base.end() - 1,
                        [](char c) { return c >= '0' && c <= '9'; }))
            base.resize(open);
    }
    // A name that is nothing but the ending is refused too, and the subtraction below cannot wrap.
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
    // In the scratch folder, scratch files and records must be left out; in a kept folder every
    // visible name counts.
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
    // Added after the sort so that it comes last, and whether or not it exists: the check in the
    // loop drops it when absent.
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

KeptFindsFolder::Outcome KeptFindsFolder::letGo(const std::string& folder)
{
    Outcome outcome;
    Files::HeldFolder kept;
    if ((outcome.error = kept.open(folder, false)) != 0)
        return outcome;
    const std::vector<std::string> names = filesIn(folder);
    // Starts at the full count and falls with each removal, so files that fail remain counted.
    outcome.left = names.size();
    for (const std::string& file : names) {
        if (::unlinkat(kept.descriptor(), file.c_str(), 0) != 0) {
            // Later files are still tried, so the last failure is the one reported.
            outcome.error = errno;
            continue;
        }
        ++outcome.done;
        --outcome.left;
    }
    kept.syncNames();
    // rmdir takes only an empty folder: hidden files, links or subfolders, which the listing
    // passes over, keep it in place.
    if (Utils::getFileName(folder) != scratchFolderName() && outcome.left == 0)
        ::rmdir(folder.c_str());
    KV_LOG(kLogTag, Log::kInfo) << "Let go of " << outcome.done << " kept finds in " << folder << "; "
                                << outcome.left << " stayed";
    return outcome;
}

} // namespace KVApp
