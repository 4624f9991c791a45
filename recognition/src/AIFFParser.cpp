#include "recognition/src/AIFFParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/AIFFParser";
constexpr std::uint32_t kCommonSize = 26;
constexpr std::uint32_t kTextLimit = 256;

// A rate or count held in a double as an unsigned 32-bit number: truncated toward zero,
// NaN and values below 1 give 0, values beyond the range the largest 32-bit number.
std::uint32_t toUnsigned32(double value)
{
    if (!(value >= 1.0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

} // namespace

AIFFParser::AIFFParser(Utils::DataView& source) : Parser(source)
{
}

void AIFFParser::reset()
{
    m_audioChannels = 0;
    m_audioBitRate = 0;
    m_duration = 0.0f;
    m_audioFrequency = 0;
    m_author.clear();
    m_copyright.clear();
}

double AIFFParser::readExtended(const std::uint8_t* bytes)
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const std::uint64_t mantissa = Utils::readBigEndian64(bytes + 2);
    if (exponent == 0x7FFF) {
        // Infinity when the fraction below the integer bit is zero, else not a number.
        const double special = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                                    : std::numeric_limits<double>::quiet_NaN();
        return negative ? -special : special;
    }
    // mantissa / 2^63 × 2^(exponent − 16383); ldexp gives infinity where a double ends.
    const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -magnitude : magnitude;
}

EParseResult AIFFParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, 12);
    if (std::memcmp(header + 8, "AIFF", 4) == 0)
        m_fileType = ftAIFF;
    else if (std::memcmp(header + 8, "AIFC", 4) == 0)
        m_fileType = ftAIFC;
    else
        return prFailed;
    m_size = static_cast<std::uint32_t>(Utils::readBigEndian32(header + 4) + 8u);
    if (!(m_level & plMetadata))
        return prComplete;

    // Every chunk moves the offset on by at least 8 bytes, so the walk ends within the
    // form's stated size.
    std::uint64_t offset = 12;
    while (offset < m_size) {
        const std::uint8_t* chunk = requireBytes(offset, 8);
        char id[4];
        std::memcpy(id, chunk, 4);
        const std::uint32_t size = Utils::readBigEndian32(chunk + 4);
        if (std::memcmp(id, "COMM", 4) == 0) {
            readCommon(offset);
        } else if (std::memcmp(id, "SSND", 4) == 0) {
            // the sound data itself
        } else if (std::memcmp(id, "AUTH", 4) == 0) {
            readText(offset, size, m_author);
        } else if (std::memcmp(id, "(c) ", 4) == 0) {
            readText(offset, size, m_copyright);
        } else {
            KV_LOG(kLogTag, Log::kDebug) << "Unhandled chunk '" << std::string_view(id, 4) << "' at 0x" << std::hex
                                         << offset;
        }
        offset += 8 + std::uint64_t{size} + (size & 1);
    }
    return prComplete;
}

void AIFFParser::readCommon(std::uint64_t chunk)
{
    const std::uint8_t* common = requireBytes(chunk, kCommonSize);
    const std::uint32_t channels = Utils::readBigEndian16(common + 8);
    const std::uint32_t frames = Utils::readBigEndian32(common + 10);
    const std::uint32_t sampleBits = Utils::readBigEndian16(common + 14);
    const double rate = readExtended(common + 16);
    m_audioChannels = channels;
    m_audioFrequency = toUnsigned32(rate);
    // A rate below 1 Hz (but above 0.1) truncates to 0: no duration can come from it.
    if (rate > 0.1 && m_audioFrequency != 0 && frames != 0) {
        m_duration = static_cast<float>(frames) / static_cast<float>(m_audioFrequency);
        const std::uint64_t bytes = std::uint64_t{channels} * sampleBits * frames / 8;
        m_audioBitRate = toUnsigned32(static_cast<double>(bytes) / m_duration * 8);
    }
}

void AIFFParser::readText(std::uint64_t chunk, std::uint32_t size, std::string& out)
{
    if (size >= kTextLimit)
        return;
    out.clear();
    if (size == 0)
        return;
    const auto* text = reinterpret_cast<const char*>(requireBytes(chunk + 8, size));
    out.assign(text, strnlen(text, size));
}

} // namespace FileInf
