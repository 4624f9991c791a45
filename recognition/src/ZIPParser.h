#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Measures a ZIP archive that starts at the view's first byte: the local file headers
// from the front, then the central directory, then the end-of-central-directory record
// and its comment. On the way it counts members, sums their sizes, notes encryption and
// tells Office Open XML, JAR and OpenDocument files from plain ZIP by member names.
//
// Results: prComplete when the end record follows the central directory (the size ends
// after its comment); prPartial when the local headers were walked but the directory or
// its end record is not where expected (the size is where the walk stopped); prFailed
// when the view does not start with a local header or a local header cannot be read.
// The whole walk runs at every level; the file type is always set.
class ZIPParser : public Parser {
public:
    explicit ZIPParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    bool isEncrypted() const { return m_encrypted; }
    std::uint64_t getCompressedSize() const { return m_compressedSize; }
    std::uint64_t getUncompressedSize() const { return m_uncompressedSize; }
    std::uint32_t getFileCount() const { return m_fileCount; }
    std::uint32_t getDirectoryCount() const { return m_directoryCount; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // Walks the local headers from offset 0; answers the offset where they end.
    std::uint64_t walkLocalHeaders();
    // The offset just past a member's data whose local header has the data-descriptor
    // flag, starting at the data's first byte.
    std::uint64_t skipStreamedData(std::uint64_t offset, std::uint64_t compressedSize, bool isContentXml);
    // The 64-bit sizes from the ZIP64 field among the length bytes of extra fields at
    // offset; the sizes stay as they are when there is none.
    void readZip64Sizes(std::uint64_t offset, std::uint32_t length, std::uint64_t& compressedSize,
                        std::uint64_t& uncompressedSize);
    EParseResult walkCentralDirectory(std::uint64_t offset);

    bool m_encrypted = false;
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
    std::uint32_t m_fileCount = 0;
    std::uint32_t m_directoryCount = 0;
};

} // namespace FileInf
