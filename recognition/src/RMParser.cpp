/*
 * Walks a RealMedia file chunk by chunk from the header to measure its length and collect stream
 * details. parseBody drives the walk: it reads each chunk's id and size, hands stream and content
 * chunks to their readers, and moves one position forward. That position, where the walk stops,
 * becomes the file size. Data chunks may end earlier than declared and index chunks later, so both
 * have their own stepping rules.
 */
#include "recognition/src/RMParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/RMParser";

constexpr std::uint32_t kChunkHeaderSize = 10;
constexpr std::uint32_t kPlainIndexSize = 20;
constexpr std::uint32_t kIndexRecordSize = 14;
constexpr std::uint32_t kDataHeaderSize = 18;
constexpr std::uint32_t kPacketHeaderSize = 12;
constexpr std::uint32_t kEmptyRecordSize = 8;
// Index chunks hold 32-bit offsets, which cannot name a place at or beyond this limit.
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// Compares exactly four bytes, because the id comes straight from the file and has no terminating
// zero.
bool isChunk(const char* id, const char* name)
{
    return std::memcmp(id, name, 4) == 0;
}

std::string textUpToZero(const std::uint8_t* bytes, std::size_t length)
{
    const void* zero = std::memchr(bytes, 0, length);
    const std::size_t used = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : length;
    return std::string(reinterpret_cast<const char*>(bytes), used);
}

} // namespace

RMParser::RMParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

// The video flag and the audio maxima build up over the streams, so values left from an earlier
// parse would leak into the next one's result.
void RMParser::reset()
{
    m_audioChannels = 0;
    m_audioFrequency = 0;
    m_title.clear();
    m_author.clear();
    m_copyright.clear();
    m_averageBitRate = 0;
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 0;
    m_duration = 0.0f;
    m_hasVideo = false;
}

EParseResult RMParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, 18);
    const std::uint32_t headerChunkSize = Utils::readBigEndian32(header + 4);
    // The count sits at offset 12 in a 16-byte header chunk and at 14 otherwise; the 18 bytes
    // required above cover both. It is held in 64 bits so that adding 10 to it in the loop cannot
    // wrap.
    const std::uint64_t headerCount = Utils::readBigEndian32(header + (headerChunkSize == 16 ? 12 : 14));
    std::uint64_t position = headerChunkSize;

    // Every chunk moves the walk on by at least its header, so the data bounds the loop
    // as well as the count.
    for (std::uint64_t i = 0; i < headerCount + 10; ++i) {
        const std::uint8_t* chunk = getData(position, kChunkHeaderSize);
        if (chunk == nullptr)
            break;
        char id[4];
        std::memcpy(id, chunk, 4);
        const std::uint32_t chunkSize = Utils::readBigEndian32(chunk + 4);
        KV_LOG(kLogTag, Log::kDebug) << std::string_view(id, 4) << " at 0x" << std::hex << position << std::dec
                                     << " size " << chunkSize;
        // A chunk shorter than its own header cannot be stepped over.
        if (chunkSize < kChunkHeaderSize)
            break;

        if (isChunk(id, "PROP")) {
            const std::uint8_t* properties = requireBytes(position, 50);
            m_averageBitRate = Utils::readBigEndian32(properties + 14);
            // The field counts milliseconds: 90500 gives 90.5 seconds.
            m_duration = static_cast<float>(Utils::readBigEndian32(properties + 30) * 0.001);
        } else if (isChunk(id, "MDPR")) {
            readMediaProperties(position);
        } else if (isChunk(id, "CONT")) {
            readContent(position);
        } else if (isChunk(id, "DATA")) {
            // A nonzero answer is the absolute end of the chunk, so the walk jumps there and skips
            // the usual step by the declared size.
            const std::uint64_t proven = provenDataEnd(position, chunkSize);
            if (proven != 0) {
                position = proven;
                continue;
            }
        } else if (isChunk(id, "INDX")) {
            const std::uint8_t* index = requireBytes(position, kPlainIndexSize);
            // A declared size of 20 leaves out the records, so they are added here: 100 entries
            // take 20 + 14 * 100 = 1420 bytes. The offset of the next index is preferred, but only
            // when it points forward, since a backward jump would repeat chunks.
            if (chunkSize == kPlainIndexSize) {
                const std::uint64_t entries = Utils::readBigEndian32(index + 10);
                const std::uint64_t next = Utils::readBigEndian32(index + 16);
                if (next != 0 && next > position && position < kFourGiB)
                    position = next;
                else
                    position += kPlainIndexSize + kIndexRecordSize * entries;
                continue;
            }
        } else {
            break;
        }
        position += chunkSize;
    }

    // After an unknown id the position is still that chunk's start, so whatever follows the last
    // known chunk is not counted.
    m_size = position;
    m_fileType = m_hasVideo ? ftRMV : ftRMA;
    return prComplete;
}

// The packets of a data chunk prove where it ends. Some writers declare a size beyond the
// packets they wrote (a few bytes more than the file holds); the walk over the packet count
// then ends the chunk after its last packet and the empty record that may close it. Answers
// 0 when the packets do not prove an end short of the declared one (the declared size
// stands).
std::uint64_t RMParser::provenDataEnd(std::uint64_t position, std::uint32_t chunkSize)
{
    // Uses getData, not requireBytes, so that a short read falls back to the declared size instead
    // of failing the parse.
    const std::uint8_t* header = getData(position, kDataHeaderSize);
    if (header == nullptr || chunkSize < kDataHeaderSize)
        return 0;
    const std::uint64_t declaredEnd = position + chunkSize;
    const std::uint64_t packets = Utils::readBigEndian32(header + 10);
    std::uint64_t cursor = position + kDataHeaderSize;
    // Every packet moves the walk on by at least its header, and the declared end bounds it.
    for (std::uint64_t i = 0; i < packets; ++i) {
        const std::uint8_t* packet = getData(cursor, 4);
        if (packet == nullptr)
            return 0;
        const std::uint32_t length = Utils::readBigEndian16(packet + 2);
        // The cursor never passes the declared end, which keeps this subtraction from wrapping.
        if (length < kPacketHeaderSize || length > declaredEnd - cursor)
            return 0;
        cursor += length;
    }
    if (packets == 0 || cursor >= declaredEnd)
        return 0;
    // For a chunk at 0 declared as 100 bytes with two 30-byte packets, the cursor is at 18 + 60 =
    // 78; eight zero bytes there move the end to 86.
    const std::uint8_t* closing = getData(cursor, kEmptyRecordSize);
    if (closing != nullptr && cursor + kEmptyRecordSize <= declaredEnd &&
        std::all_of(closing, closing + kEmptyRecordSize, [](std::uint8_t b) { return b == 0; }))
        cursor += kEmptyRecordSize;
    return cursor;
}

void RMParser::readMediaProperties(std::uint64_t position)
{
    // Two texts of variable length, each led by a one-byte length, follow the fixed 40 bytes, so
    // later fields are found only by stepping over both.
    requireBytes(position, 40);
    std::uint64_t cursor = position + 40;
    const std::uint32_t nameLength = requireBytes(cursor, 1)[0];
    cursor += 1 + nameLength;
    const std::uint32_t mimeLength = requireBytes(cursor, 1)[0];
    cursor += 1;
    const std::string mime = mimeLength ? std::string(reinterpret_cast<const char*>(requireBytes(cursor, mimeLength)),
                                                      mimeLength)
                                        : std::string();
    cursor += mimeLength;
    requireBytes(cursor, 4); // the length of the type-specific data
    cursor += 4;

    // A type shorter than six characters, even an empty one, simply compares unequal. With several
    // video streams the last one's frame size stands.
    if (mime.compare(0, 6, "video/") == 0) {
        m_hasVideo = true;
        const std::uint8_t* video = requireBytes(cursor, 18);
        m_width = Utils::readBigEndian16(video + 12);
        m_height = Utils::readBigEndian16(video + 14);
        m_bitsPerPixel = Utils::readBigEndian16(video + 16);
    } else if (mime.compare(0, 6, "audio/") == 0) {
        // The version decides where rate and channels lie; any other version leaves the values
        // gathered so far.
        const std::uint32_t version = Utils::readBigEndian16(requireBytes(cursor, 6) + 4);
        std::uint32_t frequency = 0;
        std::uint32_t channels = 0;
        if (version == 4) {
            const std::uint8_t* audio = requireBytes(cursor, 56);
            frequency = Utils::readBigEndian16(audio + 48);
            channels = Utils::readBigEndian16(audio + 54);
        } else if (version == 5) {
            const std::uint8_t* audio = requireBytes(cursor, 62);
            frequency = Utils::readBigEndian16(audio + 54);
            channels = Utils::readBigEndian16(audio + 60);
        } else {
            return;
        }
        // Several audio streams may be present: the highest rate and the highest channel count are
        // kept, possibly from different streams.
        m_audioFrequency = std::max(m_audioFrequency, frequency);
        m_audioChannels = std::max(m_audioChannels, channels);
    }
}

std::string RMParser::readText16(std::uint64_t& position)
{
    const std::uint32_t length = Utils::readBigEndian16(requireBytes(position, 2));
    position += 2;
    std::string text = length ? textUpToZero(requireBytes(position, length), length) : std::string();
    // Moves by the full stored length even when the text ended early: "ab", a zero and three more
    // bytes give "ab" but advance 2 + 6 = 8.
    position += length;
    return text;
}

void RMParser::readContent(std::uint64_t position)
{
    // The texts have no offsets of their own; each call leaves the cursor at the next length, so
    // the order of the reads must match the file.
    std::uint64_t cursor = position + kChunkHeaderSize;
    m_title = readText16(cursor);
    m_author = readText16(cursor);
    m_copyright = readText16(cursor);
    requireBytes(cursor, 2); // the comment's length; the comment is not shown
}

} // namespace FileInf
