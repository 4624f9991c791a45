#include "recognition/src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RIFFParser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ContentRecognition {

namespace {

constexpr const char* kLogTag = "src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat";

// An AVI of more than about 1 GiB (OpenDML) goes on after its first chunk in further
// "RIFF" chunks of form "AVIX", each up to about 1 GiB. The file ends after the last one
// that lies wholly on the medium and within the type's largest size; one whose size
// points beyond them is not counted.
std::uint64_t extendedAviEnd(Utils::DataView& view, std::uint64_t end)
{
    const std::uint64_t limit = contentTypeRecordAt(ctResourceInterchangeFileFormat).maximumSize;
    // Every step moves on by at least the 12 bytes of a chunk header, and the limit
    // bounds where it may go.
    for (;;) {
        const std::uint8_t* header = view.tryGet(end, 12);
        if (!header || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVIX", 4) != 0)
            return end;
        const std::uint64_t size = std::uint64_t{Utils::readLittleEndian32(header + 4)} + 8;
        const std::uint64_t padded = size + (size & 1);
        if (size < 12 || padded > limit - std::min(limit, end) || !view.tryGet(end + size - 1, 1))
            return end;
        end += padded;
    }
}

constexpr std::uint64_t kHeaderSize = 12;
// Past this many top-level chunks the declared size is taken as it stands.
constexpr std::uint32_t kMaxWalkedChunks = 65536;

// A four-character code as RIFF writers make them: letters, digits, spaces and underscores.
bool isFourCC(const std::uint8_t* code)
{
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_'))
            return false;
    }
    return true;
}

} // namespace

ContentRecognizerResourceInterchangeFileFormat::ContentRecognizerResourceInterchangeFileFormat(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctResourceInterchangeFileFormat))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerResourceInterchangeFileFormat::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerResourceInterchangeFileFormat>(view);
}

bool ContentRecognizerResourceInterchangeFileFormat::verify()
{
    const std::uint8_t kind = m_view.require<std::uint8_t>(3);
    return (kind == 'F' || kind == 'X') && isFourCC(m_view.requireBytes(8, 4));
}

std::uint64_t ContentRecognizerResourceInterchangeFileFormat::getSize()
{
    const bool littleEndian = m_view.require<std::uint8_t>(3) == 'F';
    const std::uint8_t* sizeField = m_view.requireBytes(4, 4);
    const std::uint32_t size =
        (littleEndian ? Utils::readLittleEndian32(sizeField) : Utils::readBigEndian32(sizeField)) +
        8u; // wraps in 32 bits
    const std::uint8_t* form = m_view.requireBytes(8, 4);
    m_fileType = FileInf::riffFormType(form);
    if (m_fileType == FileInf::ftRIFF) {
        KV_LOG(kLogTag, Log::kDebug) << "Unrecognized RIFF content: "
                                     << std::string_view(reinterpret_cast<const char*>(form), 4);
    }
    const std::uint64_t proven = provenEnd(size);
    if (m_fileType == FileInf::ftAVI && littleEndian && size >= 12 && proven == size) {
        const std::uint64_t firstEnd = std::uint64_t{size} + (size & 1);
        const std::uint64_t end = extendedAviEnd(m_view, firstEnd);
        if (end != firstEnd)
            return end;
    }
    return proven;
}

// The declared size is what the header claims; the top-level chunks prove it. The walk
// ends the file at the last whole chunk when a chunk header is no four-character code
// (the file was cut and something else follows) or a chunk runs past the end of the
// medium. A chunk that runs past the declared size (writers that leave a stream's
// sizes open) ends the walk at the declared size.
std::uint64_t ContentRecognizerResourceInterchangeFileFormat::provenEnd(std::uint64_t declared)
{
    if (declared < kHeaderSize)
        return 0;
    const bool littleEndian = m_view.require<std::uint8_t>(3) == 'F';
    std::uint64_t pos = kHeaderSize;
    std::uint64_t previous = 0; // the header of the chunk the walk came from
    for (std::uint32_t chunks = 0; pos + 8 <= declared; ++chunks) {
        if (chunks == kMaxWalkedChunks)
            return declared;
        const std::uint8_t* header = m_view.tryGet(pos, 8);
        if (header == nullptr)
            return pos;
        if (!isFourCC(header)) {
            m_doubt = "its chunks lead to bytes that are no chunk";
            markBreak(previous);
            return pos;
        }
        const std::uint64_t length =
            littleEndian ? Utils::readLittleEndian32(header + 4) : Utils::readBigEndian32(header + 4);
        const std::uint64_t dataEnd = std::min(pos + 8 + length, declared);
        if (dataEnd > pos + 8 && m_view.tryGet(dataEnd - 1, 1) == nullptr)
            return pos;
        if (std::memcmp(header, "LIST", 4) == 0)
            findBreakInList(pos + 12, dataEnd, littleEndian);
        if (pos + 8 + length >= declared)
            return declared;
        previous = pos;
        pos += 8 + length + (length & 1);
    }
    return declared;
}

// The walk met bytes that are no chunk header behind the chunk at previous (0: behind the
// file header): that chunk's length led out of the file, which lies in pieces. Its header
// is the last the structure vouches for.
void ContentRecognizerResourceInterchangeFileFormat::markBreak(std::uint64_t previous)
{
    m_provenEnd = std::min(m_provenEnd, previous == 0 ? kHeaderSize : previous + 8);
}

// A list's sub-chunks (a film's frames in "movi") follow one another as the top-level
// chunks do. Where a sub-chunk header is no four-character code the file lies in pieces
// and another file's bytes stand there: the structure vouches for the bytes only up to
// the chunk that led there, so a file that begins behind it ends this one
// (ContentRecognizer::getProvenEnd). Writers differ in how they pad a list's chunks, so
// such a break alone does not put the file in doubt.
// What the list's own chunks hold (a film's JPEG frames) stays the film's.
void ContentRecognizerResourceInterchangeFileFormat::findBreakInList(std::uint64_t pos, std::uint64_t end,
                                                                     bool littleEndian)
{
    const std::uint64_t first = pos;
    std::uint64_t previous = 0;
    for (std::uint32_t chunks = 0; pos + 8 <= end && pos < m_provenEnd; ++chunks) {
        if (chunks == kMaxWalkedChunks)
            return;
        const std::uint8_t* header = m_view.tryGet(pos, 8);
        if (header == nullptr)
            return;
        if (!isFourCC(header)) {
            markBreak(previous == 0 ? first - 8 : previous);
            return;
        }
        const std::uint64_t length =
            littleEndian ? Utils::readLittleEndian32(header + 4) : Utils::readBigEndian32(header + 4);
        previous = pos;
        pos += 8 + length + (length & 1);
    }
}

} // namespace ContentRecognition
