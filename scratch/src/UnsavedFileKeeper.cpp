#include "scratch/src/UnsavedFileKeeper.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/ScratchFileRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/UnsavedFileKeeper";
// Numbered names tried for the folder when its name is taken, and for a file.
constexpr int kFolderNames = 100;
constexpr int kFileNames = 1000;
// Added to a found name a clean-up would take for a scratch file's or a record's.
constexpr const char* kKeptSuffix = " (kept)";

bool isOneName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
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

// Renames without replacing, as name or, while that is taken, a numbered form of it: 0 with
// the name given in given, or the errno.
int renameNumbered(int fromFolder, const std::string& from, int toFolder, const std::string& name, std::string& given)
{
    for (int number = 1; number <= kFileNames; ++number) {
        const std::string candidate = numberedName(name, number);
        const int error = Files::HeldFolder::renameNoReplace(fromFolder, from, toFolder, candidate);
        if (error == 0)
            given = candidate;
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

} // namespace

std::string UnsavedFileKeeper::folderNameFor(const std::string& saveFolderName)
{
    return saveFolderName + " unsaved";
}

std::string UnsavedFileKeeper::stayNameFor(const std::string& name)
{
    return ScratchFileRules::isScratchFileName(name) || FindRecord::isRecordName(name) ? name + kKeptSuffix : name;
}

UnsavedFileKeeper::UnsavedFileKeeper(const std::string& saveFolder, int scratchFolder, const std::string& scratchPath)
    : m_folderName(folderNameFor(Utils::getFileName(saveFolder))), m_scratchPath(scratchPath)
{
    Utils::UniqueFd held(scratchFolder >= 0 ? ::fcntl(scratchFolder, F_DUPFD_CLOEXEC, 0) : -1);
    m_scratchError = held.valid() ? m_scratch.adopt(std::move(held), scratchPath) : EBADF;
    struct stat info {};
    if (m_scratchError == 0 && ::fstat(m_scratch.descriptor(), &info) != 0)
        m_scratchError = errno;
    m_scratchDevice = info.st_dev;
    // Beside the save folder first: where the user looks for the run's files. Beside the
    // scratch folder next: on the scratch file's own volume, so a move can work.
    if (const std::string parent = Utils::getDirectory(saveFolder); !parent.empty())
        m_targets.emplace_back().parent = parent;
    m_targets.emplace_back();
}

std::string UnsavedFileKeeper::scratchShown() const
{
    if (m_scratch.isStillAtPath())
        return m_scratchPath;
    const std::string now = Files::HeldFolder::pathOf(m_scratch.descriptor());
    return now.empty() ? m_scratchPath : now;
}

int UnsavedFileKeeper::openParent(const Target& target, Files::HeldFolder& parent, std::string& shown) const
{
    if (!target.parent.empty()) {
        // The folder the user named may be reached through a link; the folder made in it
        // never is.
        std::error_code canonicalError;
        const std::string real = std::filesystem::canonical(target.parent, canonicalError).string();
        shown = target.parent;
        return canonicalError ? canonicalError.value() : parent.open(real, false);
    }
    // The folder around the scratch folder, wherever the two are now.
    Utils::UniqueFd around(::openat(m_scratch.descriptor(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!around.valid())
        return errno;
    const std::string real = Files::HeldFolder::pathOf(around.get());
    if (real.empty())
        return ENOENT;
    shown = m_scratch.isStillAtPath() && !Utils::getDirectory(m_scratchPath).empty()
                ? Utils::getDirectory(m_scratchPath)
                : real;
    return parent.adopt(std::move(around), real);
}

int UnsavedFileKeeper::prepare(Target& target)
{
    if (target.tried)
        return target.error;
    target.tried = true;
    Files::HeldFolder parent;
    std::string shownParent;
    target.error = m_scratchError != 0 ? m_scratchError : openParent(target, parent, shownParent);
    struct stat info {};
    if (target.error == 0 && ::fstat(parent.descriptor(), &info) != 0)
        target.error = errno;
    // Another volume: nothing could be moved there, and a folder made there would stay
    // empty.
    if (target.error == 0 && info.st_dev != m_scratchDevice)
        target.error = EXDEV;
    if (target.error != 0)
        return target.error;
    // A new folder of this run's, never one that was there: names are given in it without
    // looking at what another program might put there.
    std::string name;
    const Utils::UniqueFd made = Utils::makeNumberedFolder(parent.descriptor(), m_folderName, kFolderNames, name);
    target.error = made.valid() ? parent.openSubfolder(name, false, target.folder) : errno;
    struct stat madeInfo {};
    if (target.error == 0 && (::fstat(target.folder.descriptor(), &madeInfo) != 0 || madeInfo.st_uid != ::geteuid()))
        target.error = EPERM;
    if (target.error == 0) {
        target.name = name;
        target.shown = shownParent + "/" + name;
    }
    return target.error;
}

UnsavedFileKeeper::Kept UnsavedFileKeeper::keep(const std::string& scratchName, const std::string& name)
{
    Kept kept;
    kept.error = m_scratchError != 0 ? m_scratchError : isOneName(scratchName) ? 0 : EINVAL;
    if (kept.error != 0) {
        kept.path = scratchShown() + "/" + scratchName;
        return kept;
    }
    const std::string keptName = isOneName(name) ? name : scratchName;
    for (Target& target : m_targets) {
        if (const int error = prepare(target); error != 0) {
            kept.error = error;
            continue;
        }
        std::string given;
        const int error =
            renameNumbered(m_scratch.descriptor(), scratchName, target.folder.descriptor(), keptName, given);
        if (error == 0) {
            // The user's file now, with the mode any new file of the user gets (it was
            // private while it was a scratch file).
            ::fchmodat(target.folder.descriptor(), given.c_str(), Utils::newFileMode(), 0);
            ++target.files;
            kept.path = target.shown + "/" + given;
            kept.moved = true;
            kept.error = 0;
            return kept;
        }
        kept.error = error;
    }
    // Nowhere to go: it stays, under its found name (a rename within its folder needs no
    // room), where no clean-up takes it for a leftover, as they take only scratch files'
    // names; read-only as well, where the file system keeps that.
    std::string stayName = scratchName;
    std::string given;
    if (renameNumbered(m_scratch.descriptor(), scratchName, m_scratch.descriptor(), stayNameFor(keptName), given) ==
        0)
        stayName = given;
    kept.path = scratchShown() + "/" + stayName;
    const int error = ScratchFileRules::markKeptForUser(m_scratch.descriptor(), stayName);
    kept.marked = stayName != scratchName || error == 0;
    if (!kept.marked)
        KV_LOG(kLogTag, Log::kError) << "Could not mark " << kept.path << " as kept: " << error;
    return kept;
}

std::vector<std::string> UnsavedFileKeeper::finish()
{
    std::vector<std::string> folders;
    if (m_scratch.isOpen())
        m_scratch.syncNames();
    for (Target& target : m_targets) {
        if (!target.folder.isOpen())
            continue;
        if (target.files > 0) {
            target.folder.syncNames();
            folders.push_back(target.shown);
            continue;
        }
        // Made, but every move failed: the empty folder goes again.
        if (target.folder.isStillAtPath())
            ::rmdir(target.folder.getPath().c_str());
        target.folder = Files::HeldFolder();
    }
    return folders;
}

} // namespace KVApp
