#include "recognition/src/AMRParser.h"

#include "core/src/LogEntry.h"

#include <algorithm>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/AMRParser";
constexpr std::uint64_t kMagicSize = 6;
constexpr std::uint64_t kMinimumFrames = 100;
constexpr std::uint8_t kQualityBit = 0x04;
// Frame type 15: nothing was transmitted for these 20 ms (discontinuous transmission
// writes it during silences). It has no speech bytes. Only its exact form, with the
// quality bit set and the padding bits clear, continues a walk: erased flash memory reads
// as FF bytes, which would otherwise pass for an endless run of such frames.
constexpr std::uint8_t kNoDataHeader = 0x7C;

// By frame type 0 to 8 (the eight speech modes and comfort noise), and 15 (no data).
constexpr std::uint32_t kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint32_t kFrameBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 35, 0, 0, 0, 0, 0, 0, 0};

bool isFrameHeader(std::uint8_t header)
{
    const std::uint32_t type = (header >> 3) & 0x0F;
    return ((header & kQualityBit) && type <= 8) || header == kNoDataHeader;
}

} // namespace

AMRParser::AMRParser(Utils::DataView& source) : Parser(source)
{
}

void AMRParser::reset()
{
    m_audioBitRate = 0;
    m_duration = 0.0f;
    m_frameCount = 0;
}

EParseResult AMRParser::parseBody()
{
    std::uint64_t offset = kMagicSize;
    std::uint64_t frames = 0;
    std::uint64_t bits = 0;
    // Every frame moves the offset on by at least one byte: the walk ends at the view's end.
    for (;;) {
        const std::uint8_t* header = tryGet(offset, 1);
        if (!header)
            break;
        if (!isFrameHeader(*header))
            break;
        const std::uint32_t type = (*header >> 3) & 0x0F;
        offset += 1 + kSpeechBytes[type];
        ++frames;
        bits += kFrameBits[type];
    }
    KV_LOG(kLogTag, Log::kDebug) << frames << " frames end at 0x" << std::hex << offset;
    m_frameCount = frames;
    if (frames >= kMinimumFrames) {
        m_audioBitRate = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(bits * 50 / frames, std::numeric_limits<std::uint32_t>::max()));
        m_duration = static_cast<float>(static_cast<double>(frames) * 0.02);
    }
    m_size = offset;
    return prComplete;
}

} // namespace FileInf
