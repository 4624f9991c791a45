/*
 * Reads a RealAudio header in two layouts chosen by the version field: 3 has its texts close to
 * the start, and anything else must carry the ".ra4" mark. The size and the metadata are filled in
 * only when the level asks for them. The texts have no fixed places, so they are read in file
 * order, each read moving a shared position on to the next.
 */
#include "recognition/src/RAParser.h"

#include "core/src/ByteOrder.h"

#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint32_t kHeaderSize = 56;

} // namespace

RAParser::RAParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void RAParser::reset()
{
    // Version 3 sets neither audio field, so values from an earlier parse would otherwise remain.
    m_audioChannels = 0;
    m_audioFrequency = 0;
    m_title.clear();
    m_author.clear();
    m_copyright.clear();
}

std::string RAParser::readText8(std::uint64_t& position)
{
    const std::uint32_t length = requireBytes(position, 1)[0];
    position += 1;
    if (length == 0)
        return std::string();
    const std::uint8_t* bytes = requireBytes(position, length);
    position += length;
    // The position has already passed the full stored length, whatever the text's used part. Five
    // bytes "ab", 0, "cd" give "ab", and the next text still starts after "cd".
    const void* zero = std::memchr(bytes, 0, length);
    const std::size_t used = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : length;
    return std::string(reinterpret_cast<const char*>(bytes), used);
}

void RAParser::readContentTexts(std::uint64_t position)
{
    m_title = readText8(position);
    m_author = readText8(position);
    m_copyright = readText8(position);
}

EParseResult RAParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, kHeaderSize);
    const std::uint32_t version = Utils::readBigEndian16(header + 4);

    if (version == 3) {
        // Held in 64 bits, so that the sum below cannot wrap.
        const std::uint64_t headerSize = Utils::readBigEndian16(header + 6);
        const std::uint64_t dataSize = Utils::readBigEndian32(header + 18);
        if (m_level & plSize)
            m_size = headerSize + 8 + dataSize;
        if (m_level & plMetadata)
            readContentTexts(22);
    } else {
        if (std::memcmp(header + 8, ".ra4", 4) != 0)
            return prFailed;
        const std::uint64_t dataSize = Utils::readBigEndian32(header + 12);
        const std::uint32_t frequency = Utils::readBigEndian16(header + 48);
        const std::uint32_t channels = Utils::readBigEndian16(header + 54);
        if (m_level & plSize)
            m_size = dataSize + 40;
        if (m_level & plMetadata) {
            m_audioFrequency = frequency;
            m_audioChannels = channels;
            std::uint64_t cursor = kHeaderSize;
            // These two texts are read only to find where the next one starts, since their lengths
            // vary.
            readText8(cursor); // interleaver
            readText8(cursor); // codec
            readContentTexts(cursor + 3);
        }
    }
    m_fileType = ftRA;
    return prComplete;
}

} // namespace FileInf
