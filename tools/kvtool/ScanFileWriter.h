#pragma once

#include "core/src/File.h"
#include "engine/src/FileWriter.h"

#include <cstdint>
#include <string>

namespace KvTool {

// Writes one found file to a new file of its own. The file is created exclusively (never
// over anything that exists, never through a link) with mode 0600 and its space reserved
// at once, so that a full disk shows before any byte is written. A discarded file is
// deleted; a finished file counts as saved only when every byte was written and it closed
// cleanly.
class ScanFileWriter : public KV::FileWriter {
public:
    explicit ScanFileWriter(std::string path);
    ~ScanFileWriter() override;

    ScanFileWriter(const ScanFileWriter&) = delete;
    ScanFileWriter& operator=(const ScanFileWriter&) = delete;

    // Creates the file and reserves size bytes; false with the errno in getLastError.
    bool create(std::uint64_t size);

    bool write(const std::uint8_t* data, std::uint32_t length) override;
    void discard() override;
    void finish() override;

    // Finished with every byte written and closed.
    bool isSaved() const { return m_saved; }
    int getLastError() const { return m_lastError; }
    const std::string& getPath() const { return m_path; }
    std::uint64_t getBytesWritten() const { return m_written; }

private:
    void removeFile();

    std::string m_path;
    Files::File m_file;
    std::uint64_t m_expected = 0;
    std::uint64_t m_written = 0;
    int m_lastError = 0;
    bool m_created = false;
    bool m_saved = false;
};

} // namespace KvTool
