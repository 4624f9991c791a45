#include "recognition/src/ContentRecognizers/ContentRecognizerTapeArchive.h"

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
    const std::uint8_t* header = m_view.requireBytes(offset, kHeaderRead);
    for (const NumericField& field : kNumericFields)
        if (!isNumericField(header + field.offset, field.length))
            return -1;
    return readOctal(header, kSizeField);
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
    std::uint64_t position = 0;
    while (position <= limit) {
        // Two zero blocks end the archive (a single one inside it is passed over as a
        // header of size 0).
        if (isZeroBlockAt(position) &&
            (isZeroBlockAt(position + kBlock) || !m_view.tryGet(position + kBlock, static_cast<std::uint32_t>(kBlock))))
            return endOfArchive(position);
        const std::int64_t size = readHeader(position);
        if (size == -1)
            return position;
        position += kBlock + (static_cast<std::uint64_t>(size) + kBlock - 1) / kBlock * kBlock;
    }
    return position;
}

} // namespace ContentRecognition
