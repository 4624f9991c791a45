#pragma once

#include "Sha256.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFile.h"
#include "core/src/UniqueFd.h"
#include "engine/src/FileWriter.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace KvTool {

// Writes one file found by the file-system scan into its folder of the output tree. The
// bytes go to a part file of that held folder (Files::PartFile: O_EXCL|O_NOFOLLOW, mode
// 0600, locked while it lives), hashed with SHA-256 as they come; the file takes
// its final name only once every expected byte is written and it closed cleanly, and the
// rename never replaces anything; once whole it takes the mode any new file of the user
// gets (0666 less the umask), which the caller reads once for its run. Disk space is reserved (posix_fallocate) in steps of
// 8 MiB as the bytes arrive, so a full disk fails this file at once and a size claimed by a
// damaged entry costs nothing until its bytes come; a file that comes in one write is not
// reserved (the write fails as early). A file that is known to be incomplete (its data runs end
// before its size) or holds unreadable blocks is named NAME.partial. A discarded or
// unfinished file is removed.
class TreeFileWriter : public KV::FileWriter {
public:
    static constexpr std::uint64_t kReserveStep = 8u << 20;

    // folder: the held folder the file goes in; expected: the bytes that will come;
    // complete: whether they are the whole file; savedMode: the permission bits the file
    // takes once whole (Utils::newFileMode).
    TreeFileWriter(std::shared_ptr<const Files::HeldFolder> folder, std::string relativeFolder, std::string name,
                   std::uint64_t expected, bool complete, mode_t savedMode);
    ~TreeFileWriter() override;
    TreeFileWriter(const TreeFileWriter&) = delete;
    TreeFileWriter& operator=(const TreeFileWriter&) = delete;

    // Creates the temporary file; false with the errno in getLastError.
    bool create();

    bool write(const std::uint8_t* data, std::uint32_t length) override;
    void discard() override;
    void finish() override;
    void markHoles() override { m_holes = true; }
    // The file's verdict waits for its check: the finished file is named once it comes.
    void waitForVerdict() { m_verdictPending = true; }
    Utils::UniqueFd openWritten() override;
    void judged(const FileInf::FindVerdict& verdict, std::uint64_t length) override;

    bool isSaved() const { return m_saved; }
    // Saved under NAME.partial.
    bool isPartial() const { return m_saved && (m_holes || !m_complete); }
    int getLastError() const { return m_lastError; }
    // The path below the output folder (with ".partial" once saved so).
    std::string getRelativePath() const { return m_relativeFolder + m_finalName; }
    std::uint64_t getBytesWritten() const { return m_written; }
    // 64 hex digits once saved, else empty.
    const std::string& getDigest() const { return m_digest; }

private:
    bool reserve(std::uint64_t end);
    void removeFile();
    // Gives the finished file its final name.
    void name();

    std::shared_ptr<const Files::HeldFolder> m_folder;
    Files::PartFile m_part;
    Utils::UniqueFd m_file;
    std::string m_relativeFolder;
    std::string m_finalName;
    std::uint64_t m_expected;
    std::uint64_t m_written = 0;
    std::uint64_t m_reserved = 0;
    mode_t m_savedMode;
    bool m_complete;
    bool m_saved = false;
    bool m_holes = false;
    bool m_verdictPending = false;
    bool m_awaitingVerdict = false;
    int m_lastError = 0;
    Sha256 m_hash;
    std::string m_digest;
};

} // namespace KvTool
