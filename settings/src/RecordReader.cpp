/*
 * Turns a sequential byte stream into numbers, texts and blobs. Each field ends up in readExact,
 * directly or through readChunked, and name fields are built on top of texts. Bytes taken by a
 * failed read are not put back, so a caller has to give up on the record rather than retry the
 * field. The group depth is a plain counter that the caller raises and lowers in pairs.
 */
#include "settings/src/RecordReader.h"

#include "core/src/ByteOrder.h"
#include "core/src/SequentialInStream.h"

#include <algorithm>
#include <cstring>

namespace OEM {

namespace {

// Texts and blobs are read in chunks that start small and double up to a limit, so the
// memory held never runs far ahead of the bytes that arrived: a lying length costs at
// most about twice the bytes really present, plus the first chunk.
constexpr std::uint32_t kFirstChunk = 4 * 1024;
constexpr std::uint32_t kLargestChunk = 1024 * 1024;

// Appends to out. A length of 20000 is read as 4096, 8192 and finally 7712 bytes.
template <class Buffer>
bool readChunked(RecordReader& reader, std::uint32_t length, Buffer& out)
{
    std::uint32_t left = length;
    std::uint32_t chunkSize = kFirstChunk;
    while (left > 0) {
        const std::uint32_t chunk = std::min(left, chunkSize);
        const std::size_t at = out.size();
        out.resize(at + chunk);
        // A failed chunk is cut off again, but the chunks before it stay in out.
        if (!reader.readExact(out.data() + at, chunk)) {
            out.resize(at);
            return false;
        }
        left -= chunk;
        chunkSize = std::min(chunkSize * 2, kLargestChunk);
    }
    return true;
}

} // namespace

bool RecordReader::readExact(void* buffer, std::uint32_t count)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    // The stream may deliver fewer bytes than asked, so the loop continues until count is reached;
    // a read of 0 bytes ends it as a failure. A count of 0 succeeds without touching the stream.
    while (done < count) {
        const std::uint32_t n = m_in.read(bytes + done, count - done);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

bool RecordReader::expectTag(const char* tag, std::uint32_t length)
{
    // Tags longer than 8 bytes are refused before anything is read; a mismatch has already
    // consumed the tag's bytes.
    char buffer[8] = {};
    if (length > sizeof buffer || !readExact(buffer, length))
        return false;
    return std::memcmp(buffer, tag, length) == 0;
}

bool RecordReader::readU8(std::uint8_t& value)
{
    return readExact(&value, 1);
}

bool RecordReader::readU16(std::uint16_t& value)
{
    std::uint8_t b[2];
    if (!readExact(b, sizeof b))
        return false;
    value = Utils::readBigEndian16(b);
    return true;
}

bool RecordReader::readU32(std::uint32_t& value)
{
    std::uint8_t b[4];
    if (!readExact(b, sizeof b))
        return false;
    value = Utils::readBigEndian32(b);
    return true;
}

bool RecordReader::readU64(std::uint64_t& value)
{
    std::uint8_t b[8];
    if (!readExact(b, sizeof b))
        return false;
    value = Utils::readBigEndian64(b);
    return true;
}

bool RecordReader::readBytes(std::uint32_t length, std::vector<std::uint8_t>& out)
{
    return readChunked(*this, length, out);
}

bool RecordReader::readText(std::uint16_t length, std::string& text)
{
    text.clear();
    if (!readChunked(*this, length, text))
        return false;
    // The cut comes after all length bytes are consumed, so the next field starts at the right
    // place.
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return true;
}

bool RecordReader::readText16(std::string& text)
{
    std::uint16_t length = 0;
    return readU16(length) && readText(length, text);
}

bool RecordReader::readNameText(std::string& name, std::string& annotation)
{
    std::string text;
    if (!readText16(text))
        return false;
    // "a|b|c" gives the name "a" and the annotation "b|c".
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) {
        name = std::move(text);
        annotation.clear();
    } else {
        name = text.substr(0, bar);
        annotation = text.substr(bar + 1);
    }
    return true;
}

bool RecordReader::enterGroup()
{
    // A refused entry leaves the depth unchanged, so it must not be paired with leaveGroup.
    if (m_depth >= kMaxGroupDepth)
        return false;
    ++m_depth;
    return true;
}

} // namespace OEM
