/*
 * Saves the files a scan finds into a folder tree and writes one manifest row for each file it
 * opened. An offered file gets its folder, a reserved name and a TreeFileWriter, which the caller
 * holds until it comes back through the completed or the canceled callback. Both end in
 * finished(), which picks the outcome, updates the counters and puts the row in its place. The
 * folder used last stays open between offers, and rows are held back until those offered earlier
 * are written.
 */
#include "FileSystemScanListener.h"

#include "ResultText.h"
#include "TreeFileWriter.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "engine/src/RecoverableFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace KvTool {

namespace {

// Errors that may concern one file alone. A full disk is among them, since a smaller file may
// still fit.
bool isPerFileError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == ENAMETOOLONG;
}

// The volume's start offset is part of the name, so two volumes with the same file system get
// separate folders.
std::string volumeFolder(const KV::RecoverableFileInfo& info)
{
    return "vol-" + std::to_string(info.getVolumeStart()) + "-" + info.getFileSystemName();
}

// A trailing slash adds no name, but a leading or doubled one gives an empty name: "a/b/" gives
// "a" and "b", "/a" gives "" and "a".
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The reason a file or folder could not be made, for the end of the scan.
std::string movedAwayOr(int error, const std::string& what)
{
    if (error == Files::HeldFolder::kMovedAway)
        return "a folder of the output was moved or replaced during the scan; nothing more is written";
    return what + std::strerror(error);
}

} // namespace

FileSystemScanListener::FileSystemScanListener(int rootFd, std::string rootPath, std::ostream& manifest,
                                               std::ostream& progressOut, const std::atomic<bool>& interrupted)
    : ScanListenerBase(progressOut, interrupted), m_tree(rootFd), m_rootPath(std::move(rootPath)), m_manifest(manifest)
{
    // The columns must stay in the order in which finished() writes its rows.
    m_manifest << "volume\tpath\tname\tsize\tdeleted\toutcome\tsha256\tfile\n";
}

void FileSystemScanListener::printProgress(std::uint64_t)
{
    const double percent = percentDone();
    char line[160];
    std::snprintf(line, sizeof line, "scan: %5.1f%%  %llu files", percent,
                  static_cast<unsigned long long>(getWrittenFiles()));
    m_progressOut << line << '\n';
    m_progressOut.flush();
}

// There are three ways out: true with a writer set, true without one for a file counted as failed,
// and false when the scan should not go on, with m_fatalError set if an error is the cause.
bool FileSystemScanListener::onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer)
{
    if (!goesOn())
        return false;
    const KV::RecoverableFileInfo& info = file->getInfo();
    if (const int error = holdFolderOf(info); error != 0) {
        // The last three mean that something else stands in the way at this path, which need not
        // stop files in other folders.
        if (isPerFileError(error) || error == ENOTDIR || error == ELOOP || error == EEXIST) {
            ++m_failedFiles;
            m_progressOut << "scan: not saved " << info.getPath() << info.getName() << ": " << std::strerror(error)
                          << '\n';
            return true;
        }
        m_fatalError = movedAwayOr(error, "cannot create folders in the output folder: ");
        return false;
    }
    // The mode is asked for once, at the first file that needs it, and reused for the rest.
    if (!m_savedMode)
        m_savedMode = static_cast<mode_t>(Utils::newFileMode());
    const std::string& relative = m_lastRelative;
    // A file whose verdict waits for its check may yet be whole: both its names are kept for it.
    const bool complete = info.getVerdict().isWhole() || info.getVerdict().isPending();
    const std::string name = m_tree.reserveFileName(m_lastFolder->descriptor(), relative, info.getName(), complete);
    auto output =
        std::make_unique<TreeFileWriter>(m_lastFolder, relative, name, info.getRecoverableSize(), complete, *m_savedMode);
    // An empty name means that none could be reserved. It is treated as EEXIST, which fails this
    // file and lets the scan go on.
    if (name.empty() || !output->create()) {
        const int error = name.empty() ? EEXIST : output->getLastError();
        ++m_failedFiles;
        m_progressOut << "scan: not saved " << relative << info.getName() << ": " << std::strerror(error) << '\n';
        if (isPerFileError(error) || error == EEXIST)
            return true;
        m_fatalError = movedAwayOr(error, "cannot create files in the output folder: ");
        return false;
    }
    if (info.getVerdict().isPending())
        output->waitForVerdict();
    // Only files that got a writer take a row number. A refused file must not take one, because no
    // row would ever fill it and all later rows would wait.
    m_rowOf[output.get()] = m_nextOffer++;
    // The caller holds the writer from here on; finished() takes it back and deletes it.
    writer = output.release();
    return true;
}

// Makes m_lastFolder the output folder for this file, opening it only when the volume or path
// differs from the previous file's. Returns 0 or an error code.
int FileSystemScanListener::holdFolderOf(const KV::RecoverableFileInfo& info)
{
    const std::string volume = volumeFolder(info);
    // Files come in disk order, mostly many in a row from one folder: that folder stays
    // held for them (the same names lead to the same folder for the whole run).
    if (m_lastFolder && volume == m_lastVolume && info.getPath() == m_lastPath)
        return 0;
    // Dropped before the new folder is opened, so after a failure the next file tries again
    // instead of using a stale folder.
    m_lastFolder.reset();
    std::vector<std::string> names{volume};
    for (std::string& name : splitPath(info.getPath()))
        names.push_back(std::move(name));
    std::string relative;
    const int folder = m_tree.openFolder(names, relative);
    if (folder < 0)
        return errno;
    // Shared, because writers still at work keep their folder after the listener has moved on to
    // another.
    auto held = std::make_shared<Files::HeldFolder>();
    if (const int error = held->adopt(Utils::UniqueFd(folder), m_rootPath + "/" + relative); error != 0)
        return error;
    if (m_record)
        held->recordPartsIn(m_record, relative);
    // The folder and the keys it is found by change together, and only once every step has
    // succeeded.
    m_lastFolder = std::move(held);
    m_lastVolume = volume;
    m_lastPath = info.getPath();
    m_lastRelative = relative;
    return 0;
}

void FileSystemScanListener::onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer)
{
    // The cast holds because onFileRecoverable hands out no other kind of writer.
    finished(file, static_cast<TreeFileWriter*>(writer), true);
}

void FileSystemScanListener::onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer)
{
    finished(file, static_cast<TreeFileWriter*>(writer), false);
}

void FileSystemScanListener::countPartial(const KV::RecoverableFileInfo& info, const TreeFileWriter& output)
{
    ++m_partialFiles;
    // Adding the bool counts 1 for a deleted file and 0 otherwise.
    m_partialDeleted += info.isDeleted();
    m_partialBytes += output.getBytesWritten();
}

void FileSystemScanListener::finished(KV::RecoverableFile* file, TreeFileWriter* raw, bool completed)
{
    // Takes back the writer released in onFileRecoverable, so it is deleted on every way out.
    std::unique_ptr<TreeFileWriter> output(raw);
    const KV::RecoverableFileInfo& info = file->getInfo();
    const char* outcome = "failed";
    // A file whose data runs end before its size is contradicted there and nothing else:
    // listed as written as far as they go, not as one the engine cannot vouch for.
    const FileInf::FindVerdict& verdict = info.getVerdict();
    // With a recoverable size of 4096, a contradiction at 4096 only marks where the data end; one
    // at 1024 casts doubt on bytes that were written.
    const bool shortOnly =
        !info.isComplete() && verdict.isContradicted() && verdict.getAt() == info.getRecoverableSize();
    // Tested before the saved case, so a file in doubt cannot be counted as saved even if it was
    // written in full.
    if (output->isSaved() && verdict.isInDoubt() && !shortOnly) {
        // Written, but the engine cannot vouch for its bytes: kept as not whole and never
        // counted as saved.
        outcome = "unverified";
        countPartial(info, *output);
        m_progressOut << "scan: " << verdictWord(info.getVerdict()) << " " << output->getRelativePath() << ": "
                      << info.getVerdict().getWhy() << '\n';
    } else if (output->isSaved() && !output->isPartial() && completed) {
        outcome = "saved";
        ++m_savedFiles;
        m_savedDeleted += info.isDeleted();
        m_savedBytes += output->getBytesWritten();
        if (m_keepSaved)
            m_savedByOffset.emplace(info.getDeviceOffset(), output->getDigest());
    } else if (output->isSaved()) {
        // Written as far as the data go (or with unreadable blocks): kept as NAME.partial.
        outcome = "partial";
        countPartial(info, *output);
    } else {
        ++m_failedFiles;
        if (output->getLastError() != 0)
            m_progressOut << "scan: not saved " << output->getRelativePath() << ": "
                          << std::strerror(output->getLastError()) << '\n';
    }
    if (output->isSaved())
        m_tree.notePlaced(output->getRelativePath());
    // A row is made for every outcome, failures included, so that each number given out is filled
    // in the end.
    std::ostringstream row;
    row << volumeFolder(info) << '\t' << info.getPath() << '\t' << info.getName() << '\t' << info.getSize() << '\t'
        << (info.isDeleted() ? 1 : 0) << '\t' << outcome << '\t' << output->getDigest() << '\t'
        << (output->isSaved() ? output->getRelativePath() : std::string()) << '\n';
    const auto place = m_rowOf.find(output.get());
    // A writer without a row number has no place to wait for, so its row is written at once.
    if (place == m_rowOf.end()) {
        m_manifest << row.str();
        return;
    }
    m_waitingRows.emplace(place->second, row.str());
    // Erased while the writer still exists: a later one could be allocated at the same address and
    // find this entry.
    m_rowOf.erase(place);
    // Writes all rows that are now due. If file 1 finishes before file 0, its row waits; when file
    // 0 finishes, both are written and m_nextRow becomes 2.
    for (auto next = m_waitingRows.find(m_nextRow); next != m_waitingRows.end(); next = m_waitingRows.find(m_nextRow)) {
        m_manifest << next->second;
        m_waitingRows.erase(next);
        ++m_nextRow;
    }
}

} // namespace KvTool
