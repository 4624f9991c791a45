#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Walks the blocks of a RAR archive (the format that opens with the seven-byte signature
// block "Rar!" 1A 07 00) from its first byte, counting and summing the file blocks. The
// walk ends after an end-of-archive block, any block of a type it does not pass over, or
// a second signature block (the start of the next archive), that block included.
//
// Results: prComplete when at least two blocks were walked, prPartial when only one,
// prFailed when a block header, an added size or a file block cannot be read. The file
// type is not set; the level is not looked at.
class RARParser : public Parser {
public:
    explicit RARParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    bool isEncrypted() const { return m_encrypted; }
    std::uint64_t getCompressedSize() const { return m_compressedSize; }
    std::uint64_t getUncompressedSize() const { return m_uncompressedSize; }
    std::uint32_t getFileCount() const { return m_fileCount; }
    std::uint32_t getDirectoryCount() const { return m_directoryCount; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    void countFileBlock(std::uint64_t offset);

    bool m_encrypted = false;
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
    std::uint32_t m_fileCount = 0;
    std::uint32_t m_directoryCount = 0;
};

} // namespace FileInf
