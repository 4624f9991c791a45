#pragma once

#include "ScanListenerBase.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <ostream>
#include <memory>
#include <optional>
#include <string>

namespace Files {
class HeldFolder;
class PartRecord;
}

namespace KvTool {

// The listener of kvtool's scan: writes each found file into the output folder as
// "NNNNNN.<extension>", counts what was saved, and prints progress at most twice a second.
// Answers false (which cancels the scan) once interrupted, or when files cannot be
// created in the output folder at all. A full disk fails only the file that does not fit:
// it is reported and removed, finished files stay, and the scan goes on.
class ScanListener : public ScanListenerBase {
public:
    ScanListener(std::string outputFolder, std::ostream& progressOut, const std::atomic<bool>& interrupted);

    bool onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer) override;
    void onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer) override;
    void onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer) override;

    std::uint64_t getSavedFiles() const { return m_savedFiles; }
    std::uint64_t getSavedBytes() const { return m_savedBytes; }
    std::uint64_t getFailedFiles() const { return m_failedFiles; }
    // Saved with unreadable blocks read as zeros (NNNNNN.<extension>.partial); not
    // counted among the saved files.
    std::uint64_t getPartialFiles() const { return m_partialFiles; }
    // Written, but cut where their structure breaks, so that the engine cannot vouch for
    // them as whole files (NNNNNN.<extension>.partial); not counted among the saved files.
    std::uint64_t getDoubtfulFiles() const { return m_doubtfulFiles; }
    // Files already saved by the file-system scan: device byte of the first byte -> SHA-256.
    // A find that starts at the same byte with the same bytes is not kept again.
    void setKnownFiles(const std::multimap<std::uint64_t, std::string>* known) { m_known = known; }
    // Finds left out because the file-system scan had saved the same file.
    std::uint64_t getKnownFiles() const { return m_knownFiles; }
    // Notes every part file in the record, kept in a folder that holds the output folder
    // as folder ("" for the output folder itself); before the scan.
    void recordPartsIn(std::shared_ptr<Files::PartRecord> record, std::string folder);

private:
    void printProgress(std::uint64_t currentRate) override;

    std::string m_outputFolder;
    // The output folder, held for the scan; every file is made relative to it.
    std::shared_ptr<Files::HeldFolder> m_folder;
    int m_folderError = 0;
    // The mode of the files saved: that of a new file of the user, read at the run's first
    // file (the umask is read once).
    std::optional<mode_t> m_savedMode;
    std::uint64_t m_nextNumber = 1;
    std::uint64_t m_savedFiles = 0;
    std::uint64_t m_savedBytes = 0;
    std::uint64_t m_failedFiles = 0;
    std::uint64_t m_partialFiles = 0;
    std::uint64_t m_doubtfulFiles = 0;
    std::uint64_t m_offeredFiles = 0;
    const std::multimap<std::uint64_t, std::string>* m_known = nullptr;
    // Writers whose file starts where a known file starts -> that device byte.
    std::map<const KV::FileWriter*, std::uint64_t> m_checked;
    std::uint64_t m_knownFiles = 0;
};

} // namespace KvTool
