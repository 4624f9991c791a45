#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Walks the headers of an ARJ archive from its main header at the view's first byte,
// counting and summing the members, to the end-of-archive header (an empty basic header)
// or the first bytes that are no header.
//
// Results: prFailed when the main header is not valid or a header cannot be read;
// prComplete when the end header was reached and the archive holds at least one file and
// one directory; prPartial otherwise. Callers treat both alike. The file type is not set;
// the level is not looked at.
class ARJParser : public Parser {
public:
    explicit ARJParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    // Whether the view starts with a main header that passes the parser's tests of its
    // type, security version and size.
    static bool hasMainHeader(Utils::DataView& view);

    bool isEncrypted() const { return m_encrypted; }
    std::uint64_t getCompressedSize() const { return m_compressedSize; }
    std::uint64_t getUncompressedSize() const { return m_uncompressedSize; }
    std::uint32_t getFileCount() const { return m_fileCount; }
    std::uint32_t getDirectoryCount() const { return m_directoryCount; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // The offset past the extended headers that start at offset, and their end marker.
    std::uint64_t skipExtendedHeaders(std::uint64_t offset);

    bool m_encrypted = false;
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
    std::uint32_t m_fileCount = 0;
    std::uint32_t m_directoryCount = 0;
};

} // namespace FileInf
