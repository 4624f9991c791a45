/*
 * Follows a RAR archive from block to block, each header giving the distance to the next, and adds
 * up what the file blocks state. The archive's size is simply the offset at which the walk ends.
 * Packed data is stepped over unread.
 */
#include "recognition/src/RARParser.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/BoundedAccess.h"

namespace FileInf {

namespace {

constexpr std::uint32_t kBlockHeaderSize = 7;
// Reaches to the end of the attributes, the 4 bytes at offset 28.
constexpr std::uint32_t kFileBlockRead = 32;

// The signature itself reads as a block: its third byte, "r", is the type 0x72, and its last two,
// 07 00, give a size of 7.
constexpr std::uint8_t kSignatureBlock = 0x72;
constexpr std::uint8_t kArchiveHeader = 0x73;
constexpr std::uint8_t kFileBlock = 0x74;
constexpr std::uint8_t kCommentBlock = 0x75;
constexpr std::uint8_t kAuthenticityBlock = 0x76;
constexpr std::uint8_t kSubBlock = 0x77;

constexpr std::uint16_t kFlagAddedSize = 0x8000;
constexpr std::uint16_t kFileFlagEncrypted = 0x0004;
constexpr std::uint32_t kAttributeDirectory = 0x10;

} // namespace

RARParser::RARParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void RARParser::reset()
{
    m_encrypted = false;
    m_compressedSize = 0;
    m_uncompressedSize = 0;
    m_fileCount = 0;
    m_directoryCount = 0;
}

EParseResult RARParser::parseBody()
{
    std::uint64_t offset = 0;
    std::uint32_t blocks = 0;
    for (;;) {
        const std::uint8_t* header = requireWithin(*this, offset, kBlockHeaderSize);
        const std::uint8_t type = header[2];
        const std::uint16_t flags = Utils::readLittleEndian16(header + 3);
        const std::uint16_t headerSize = Utils::readLittleEndian16(header + 5);
        bool stop = false;
        switch (type) {
        case kSignatureBlock:
            stop = blocks != 0; // a second signature block starts the next archive
            break;
        case kArchiveHeader:
        case kCommentBlock:
        case kAuthenticityBlock:
        case kSubBlock:
            break;
        case kFileBlock:
            countFileBlock(offset);
            break;
        // Stopping takes effect only after the block's size is added, so the closing block counts
        // towards the archive.
        default: // the end-of-archive block, new-style sub-blocks, anything unknown
            stop = true;
            break;
        }
        ++blocks;

        // Summed in 64 bits: a 32-bit sum could wrap to a small block size.
        std::uint64_t blockSize = headerSize;
        // The added size stands right after the common header and counts the data behind the
        // block. A 50-byte header with 1000 added bytes moves the walk on by 1050.
        if (flags & kFlagAddedSize)
            blockSize += Utils::readLittleEndian32(requireWithin(*this, offset + kBlockHeaderSize, 4));
        // A block smaller than its own header could hold the walk in place forever. Its bytes stay
        // out of the size.
        if (blockSize < kBlockHeaderSize)
            break;
        offset += blockSize;
        if (stop)
            break;
    }
    m_size = offset;
    // A signature block alone does not make an archive.
    return blocks >= 2 ? prComplete : prPartial;
}

void RARParser::countFileBlock(std::uint64_t offset)
{
    const std::uint8_t* block = requireWithin(*this, offset, kFileBlockRead);
    // One encrypted file marks the whole archive.
    if (Utils::readLittleEndian16(block + 3) & kFileFlagEncrypted)
        m_encrypted = true;
    m_compressedSize += Utils::readLittleEndian32(block + 7);
    m_uncompressedSize += Utils::readLittleEndian32(block + 11);
    if (Utils::readLittleEndian32(block + 28) & kAttributeDirectory)
        ++m_directoryCount;
    else
        ++m_fileCount;
}

} // namespace FileInf
