#include "recognition/src/ContentRecognizers/ContentRecognizerTapeArchive.h"

#include "core/src/DataAccessError.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

// The header without its last 12 bytes, which hold nothing the walk needs.
constexpr std::uint32_t kHeaderRead = 500;
constexpr std::uint64_t kBlock = 512;
constexpr std::int32_t kLargest = 2147483647;
// tar writes whole records of 20 blocks, the last one filled up with zero blocks.
constexpr std::uint64_t kRecord = 10240;

struct NumericField {
    std::uint32_t offset;
    std::uint32_t length;
};

constexpr NumericField kNumericFields[] = {
    {100, 8},  // mode
    {108, 8},  // uid
    {116, 8},  // gid
    {148, 8},  // checksum
    {329, 8},  // device major
    {337, 8},  // device minor
    {124, 12}, // size
    {136, 12}, // modification time
};
constexpr std::uint32_t kSizeField = 124;

bool isDigit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Digits until a NUL or a space ends the field, or digits throughout.
bool isNumericField(const std::uint8_t* field, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        if (field[i] == 0 || field[i] == ' ')
            return true;
        if (!isDigit(field[i]))
            return false;
    }
    return true;
}

bool isZeroBlock(const std::uint8_t* block)
{
    for (std::uint64_t i = 0; i < kBlock; ++i)
        if (block[i] != 0)
            return false;
    return true;
}

bool isSpace(std::uint8_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The size field read as octal the way strtol reads it: white space skipped, then octal
// digits up to the first other byte, also past the field when it has no terminator, but
// never past the bytes read; saturated at the largest signed 32-bit value.
std::int64_t readOctal(const std::uint8_t* header, std::uint32_t from)
{
    std::uint32_t i = from;
    while (i < kHeaderRead && isSpace(header[i]))
        ++i;
    std::int64_t value = 0;
    for (; i < kHeaderRead && header[i] >= '0' && header[i] <= '7'; ++i) {
        value = value * 8 + (header[i] - '0');
        if (value > kLargest)
            value = kLargest;
    }
    return value;
}

// The size of the member whose header this is, or -1 when it is no header.
std::int64_t contentSize(const std::uint8_t* header)
{
    for (const NumericField& field : kNumericFields)
        if (!isNumericField(header + field.offset, field.length))
            return -1;
    return readOctal(header, kSizeField);
}

std::uint64_t linkOfSize(std::int64_t size)
{
    return kBlock + (static_cast<std::uint64_t>(size) + kBlock - 1) / kBlock * kBlock;
}

// The header and contents of the member at a run offset, as a link of the walk; 0 where
// no header can be read there.
std::uint64_t memberLength(Utils::DataView& view, std::uint64_t at)
{
    const std::uint8_t* header = view.getData(at, kHeaderRead);
    const std::int64_t size = header ? contentSize(header) : -1;
    return size == -1 ? 0 : linkOfSize(size);
}

} // namespace

ContentRecognizerTapeArchive::ContentRecognizerTapeArchive(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctTapeArchive))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerTapeArchive::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerTapeArchive>(view);
}

std::int64_t ContentRecognizerTapeArchive::readHeader(std::uint64_t offset)
{
    return contentSize(m_view.requireBytes(offset, kHeaderRead));
}

bool ContentRecognizerTapeArchive::verify()
{
    return readHeader(0) != -1;
}

bool ContentRecognizerTapeArchive::isZeroBlockAt(std::uint64_t offset)
{
    const std::uint8_t* block = m_view.tryGet(offset, static_cast<std::uint32_t>(kBlock));
    return block && isZeroBlock(block);
}

std::uint64_t ContentRecognizerTapeArchive::endOfArchive(std::uint64_t marker)
{
    // The marker is two zero blocks (one, where the view ends after it). The zero blocks
    // that fill up the last record belong to the archive too; free space, which on a
    // fresh medium is zeros as well, does not.
    std::uint64_t end = marker + kBlock;
    if (isZeroBlockAt(end))
        end += kBlock;
    while (end % kRecord != 0 && isZeroBlockAt(end))
        end += kBlock;
    return end;
}

std::uint64_t ContentRecognizerTapeArchive::getSize()
{
    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctTapeArchive).maximumSize;
    // A member header that an earlier candidate's walk passed: the walk from here ends
    // where that one ended (every member of an archive is a candidate of its own).
    if (m_memo) {
        FileInf::FileTypeId type = 0;
        const std::uint64_t size = m_memo->chainEndAt(ScanMemo::Chain::tarHeaders, &memberLength, type);
        if (size == ScanMemo::kChainFails)
            return 0; // the walk from here runs into the end of the data, as that one did
        if (size != 0)
            return size;
    }
    auto ended = [this](std::uint64_t end, std::uint64_t lastLink) {
        if (m_memo)
            m_memo->rememberChain(ScanMemo::Chain::tarHeaders, end, lastLink, m_fileType);
        return end;
    };
    std::uint64_t position = 0;
    while (position <= limit) {
        // Two zero blocks end the archive (a single one inside it is passed over as a
        // header of size 0).
        if (isZeroBlockAt(position) &&
            (isZeroBlockAt(position + kBlock) || !m_view.tryGet(position + kBlock, static_cast<std::uint32_t>(kBlock))))
            return ended(endOfArchive(position), position);
        std::int64_t size = -1;
        try {
            size = readHeader(position);
        } catch (const Utils::DataAccessError&) {
            if (m_memo)
                m_memo->rememberChainFailure(ScanMemo::Chain::tarHeaders, position);
            throw;
        }
        if (size == -1)
            return ended(position, position);
        position += linkOfSize(size);
    }
    return position;
}

} // namespace ContentRecognition
