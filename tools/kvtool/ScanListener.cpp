/*
 * Gives each found file a numbered writer in the output folder and books how it ended.
 * onFileRecoverable creates the writer and hands it out as a raw pointer; onFileRecoveryCompleted
 * or onFileRecoveryCanceled takes it back, owns it again and destroys it. Finds that start where
 * an already saved file starts are also hashed, with m_checked linking the writer to its device
 * byte until the outcome is known. A fatal error set here makes goesOn false, which ends the scan.
 */
#include "ScanListener.h"

#include "ResultText.h"
#include "ScanFileWriter.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "engine/src/RecoverableFile.h"
#include "recognition/src/FileTypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace KvTool {

namespace {

// Limit on the taken names skipped for one find, so that a crowded folder ends in an error and not
// in an endless search.
constexpr int kNameAttempts = 1000;

// Changes only A to Z, whatever the locale; a null text gives an empty string.
std::string lowerAscii(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Errors that concern one file only: the output disk is full for this file, or the file
// is too big for it. Later, smaller files may still fit.
bool isPerFileError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace

ScanListener::ScanListener(std::string outputFolder, std::ostream& progressOut, const std::atomic<bool>& interrupted)
    : ScanListenerBase(progressOut, interrupted),
      m_outputFolder(std::move(outputFolder)),
      m_folder(std::make_shared<Files::HeldFolder>())
{
    // The result is only stored here, as a constructor has no return value; the first file offered
    // turns it into the fatal error.
    m_folderError = m_folder->open(m_outputFolder, false);
}

void ScanListener::recordPartsIn(std::shared_ptr<Files::PartRecord> record, std::string folder)
{
    m_folder->recordPartsIn(std::move(record), std::move(folder));
}

void ScanListener::printProgress(std::uint64_t currentRate)
{
    const double percent = percentDone();
    char line[200];
    // MB here means 1,000,000 bytes, so 2,500,000 bytes print as 2.5.
    std::snprintf(line, sizeof line, "scan: %5.1f%%  %.1f of %.1f MB  %.1f MB/s  %llu files", percent,
                  static_cast<double>(m_done) / 1e6, static_cast<double>(m_total) / 1e6,
                  static_cast<double>(currentRate) / 1e6, static_cast<unsigned long long>(m_savedFiles));
    m_progressOut << line << '\n';
    m_progressOut.flush();
}

// Returning true with writer left unset passes over this file alone; returning false stops the
// scan.
bool ScanListener::onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer)
{
    if (!goesOn())
        return false;
    const KV::RecoverableFileInfo& info = file->getInfo();
    const std::string extension = lowerAscii(FileInf::getFileTypeInfo(info.getFileType()).extension);
    ++m_offeredFiles;
    if (m_folderError != 0) {
        m_fatalError = "cannot open the output folder '" + m_outputFolder + "': " + std::strerror(m_folderError);
        return false;
    }
    if (!m_savedMode)
        m_savedMode = static_cast<mode_t>(Utils::newFileMode());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char name[40];
        // The number advances on each attempt, also a failed one, so no number is tried twice in a
        // run. If 000001.jpg and 000002.jpg exist, the first JPEG found becomes 000003.jpg.
        std::snprintf(name, sizeof name, "%06llu.", static_cast<unsigned long long>(m_nextNumber++));
        auto output = std::make_unique<ScanFileWriter>(m_folder, name + extension, *m_savedMode);
        if (output->create(info.getSize())) {
            output->setVerdict(info.getVerdict());
            // Hashing is switched on before the first byte arrives, and only where a match is
            // possible, because a hashing writer refuses copyFromFile and needs every byte through
            // write.
            if (m_known && m_known->count(info.getDeviceOffset()) != 0) {
                output->enableDigest();
                m_checked[output.get()] = info.getDeviceOffset();
            }
            // Ownership leaves this function here; the pointer stays valid as a key of m_checked
            // until the file is completed or canceled.
            writer = output.release();
            return true;
        }
        const int error = output->getLastError();
        if (error == EEXIST)
            continue;
        if (isPerFileError(error)) {
            // This file does not fit; smaller ones later may, and what is done stays.
            ++m_failedFiles;
            m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(error) << '\n';
            return true;
        }
        m_fatalError = error == Files::HeldFolder::kMovedAway
                           ? "the output folder '" + m_outputFolder + "' was moved or replaced during the scan; "
                             "nothing more is written"
                           : "cannot create files in the output folder '" + m_outputFolder + "': " + std::strerror(error);
        return false;
    }
    m_fatalError = "no free file name in " + m_outputFolder;
    return false;
}

void ScanListener::onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer)
{
    // The cast holds because onFileRecoverable hands out nothing but ScanFileWriter objects. The
    // object dies on return, so its entry in m_checked must go first: a later writer could get the
    // same address.
    std::unique_ptr<ScanFileWriter> output(static_cast<ScanFileWriter*>(writer));
    const FileInf::FindVerdict& verdict = file->getInfo().getVerdict();
    // Tested before the other outcomes, so a file that is in doubt and also has unreadable blocks
    // counts once, as doubtful. One that could not be saved falls through to the failed count.
    if (output->isSaved() && verdict.isInDoubt()) {
        // Written, but not as a whole file: kept as not whole, never counted as saved.
        m_checked.erase(writer);
        ++m_doubtfulFiles;
        m_progressOut << "scan: " << verdictWord(verdict) << " " << output->getPath() << ": " << verdict.getWhy() << '\n';
        return;
    }
    const auto checked = m_checked.find(writer);
    if (checked != m_checked.end()) {
        // An entry in m_checked exists only if m_known was set, so the pointer needs no test.
        // Several known files may start at the same byte; with two digests listed there, a match
        // with either one drops the find.
        const auto [first, last] = m_known->equal_range(checked->second);
        m_checked.erase(checked);
        for (auto it = first; it != last; ++it) {
            if (output->isSaved() && !output->isPartial() && it->second == output->getDigest()) {
                // The same file the file-system scan saved under its name.
                std::remove(output->getPath().c_str());
                ++m_knownFiles;
                return;
            }
        }
    }
    // Every find that reaches this point adds to exactly one of the three counts, and only whole
    // files add to the saved bytes.
    if (output->isPartial()) {
        ++m_partialFiles;
    } else if (output->isSaved()) {
        ++m_savedFiles;
        m_savedBytes += output->getBytesWritten();
    } else {
        ++m_failedFiles;
        m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(output->getLastError())
                      << '\n';
    }
}

// Counts the file as failed also when the scan was merely stopped; only the printed line depends
// on an error.
void ScanListener::onFileRecoveryCanceled(KV::RecoverableFile*, KV::FileWriter* writer)
{
    std::unique_ptr<ScanFileWriter> output(static_cast<ScanFileWriter*>(writer));
    m_checked.erase(writer);
    ++m_failedFiles;
    // A write that failed says why; a file dropped because the scan stopped needs no line.
    if (output->getLastError() != 0)
        m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(output->getLastError())
                      << '\n';
}

} // namespace KvTool
