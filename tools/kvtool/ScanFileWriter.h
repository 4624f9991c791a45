#pragma once

#include "Sha256.h"
#include "core/src/File.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFile.h"
#include "engine/src/FileWriter.h"
#include "recognition/src/FindVerdict.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace KvTool {

// Writes one found file to a new file of its own in the held output folder. The bytes go
// to a part file of the folder (Files::PartFile: created exclusively, never through a
// link, mode 0600, locked while it lives so that no clean-up takes it for a leftover),
// which takes its final name only once every byte is written and it closed cleanly; the
// rename never replaces anything. So no partial file ever carries a final name, whatever
// stops the scan. Once whole, the file takes the mode any new file of the user gets (0666
// less the umask), which the caller reads once for its run. A file holding blocks that
// could not be read (zeros), or one the engine cannot vouch for, is named "NAME.partial"
// instead.
//
// Disk space is reserved in steps as the data arrives, never more than what is about to
// be written: a size claimed by a damaged header costs nothing until its bytes come, and
// a full disk fails this file alone. A discarded or unfinished file is deleted.
class ScanFileWriter : public KV::FileWriter {
public:
    static constexpr std::uint64_t kReserveStep = 8u << 20;

    // folder: the output folder; name: the final file name ("000001.jpg"); savedMode: the
    // permission bits the file takes once whole (Utils::newFileMode).
    ScanFileWriter(std::shared_ptr<const Files::HeldFolder> folder, std::string name, mode_t savedMode);
    ~ScanFileWriter() override;

    ScanFileWriter(const ScanFileWriter&) = delete;
    ScanFileWriter& operator=(const ScanFileWriter&) = delete;

    // Creates the temporary file for a file of size bytes; false with the errno in
    // getLastError (EEXIST: the name is taken, also when a final file of that name exists).
    bool create(std::uint64_t size);

    bool write(const std::uint8_t* data, std::uint32_t length) override;
    // Not offered while the digest is enabled: the bytes must pass through the hash.
    std::uint64_t copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length) override;
    void discard() override;
    void finish() override;
    void markHoles() override { m_holes = true; }
    // What the engine knows of the bytes: a file not whole is saved as not whole
    // (FindName::savedName). A pending verdict keeps the finished file unnamed until it
    // comes (judged).
    void setVerdict(const FileInf::FindVerdict& verdict) { m_verdict = verdict; }
    // The part file read back, for the check of a find whose verdict waits for it.
    Utils::UniqueFd openWritten() override;
    // The verdict that came after the bytes: the file is cut to length when that is less,
    // and named now.
    void judged(const FileInf::FindVerdict& verdict, std::uint64_t length) override;

    // Finished with every byte written, closed and under its final name.
    bool isSaved() const { return m_saved; }
    // Saved, but with unreadable blocks read as zeros (named NAME.partial).
    bool isPartial() const { return m_saved && m_holes; }
    int getLastError() const { return m_lastError; }
    // The final path (NAME, or NAME.partial once saved with holes or in doubt).
    const std::string& getPath() const { return m_path; }
    std::uint64_t getBytesWritten() const { return m_written; }
    // Hashes the bytes as they are written (before the first write).
    void enableDigest() { m_hashing = true; }
    // 64 hex digits once saved with the digest enabled, else empty.
    const std::string& getDigest() const { return m_digest; }

private:
    bool reserve(std::uint64_t end);
    void removeFile();
    // Gives the finished file its final name.
    void name();

    std::shared_ptr<const Files::HeldFolder> m_folder;
    std::string m_name;
    std::string m_path;
    Files::PartFile m_part;
    Files::File m_file;
    std::uint64_t m_expected = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_reserved = 0;
    mode_t m_savedMode;
    int m_lastError = 0;
    bool m_saved = false;
    bool m_holes = false;
    FileInf::FindVerdict m_verdict;
    bool m_hashing = false;
    // Finished, its name waiting for its verdict.
    bool m_awaitingVerdict = false;
    Sha256 m_hash;
    std::string m_digest;
};

} // namespace KvTool
