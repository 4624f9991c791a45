#include "recognition/src/SWFParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/ZLibDecompressor.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint32_t kHeaderSize = 8;
constexpr std::uint32_t kTwipsPerPixel = 20;

// The compressed piece to feed next: small enough near the end that the measurement
// stops close to the last byte the body needs.
std::uint64_t pieceLength(std::uint64_t input, std::uint64_t remaining)
{
    if (input == kHeaderSize)
        return 504; // the second piece then starts at offset 512
    if (remaining > 0x80000)
        return 8192;
    if (remaining > 0x8000)
        return 512;
    return 1;
}

// n bits from bit position `bit` of the body as a two's-complement number; n up to 31.
std::int64_t signedBits(const std::array<std::uint8_t, 32>& body, std::uint32_t bit, std::uint32_t n)
{
    if (n == 0)
        return 0;
    const std::uint64_t window = Utils::readBigEndian64(body.data() + bit / 8);
    const std::uint64_t value = (window << (bit % 8)) >> (64 - n);
    const std::uint64_t signBit = std::uint64_t{1} << (n - 1);
    return static_cast<std::int64_t>(value ^ signBit) - static_cast<std::int64_t>(signBit);
}

} // namespace

SWFParser::SWFParser(Utils::DataView& source, std::uint64_t end) : Parser(source, 0, end)
{
}

void SWFParser::reset()
{
    m_compressed = false;
    m_width = 0;
    m_height = 0;
}

EParseResult SWFParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, kHeaderSize);
    if ((header[0] != 'F' && header[0] != 'C') || header[1] != 'W' || header[2] != 'S')
        return prFailed;
    m_compressed = header[0] == 'C';
    const std::uint32_t lengthField = Utils::readLittleEndian32(header + 4);
    if ((m_level & (plMetadata | plSize)) == 0)
        return prComplete;

    BodyStart body{};
    if (m_compressed) {
        if (!measureCompressed(lengthField, body))
            return prFailed;
    } else {
        m_size = lengthField;
        const std::uint64_t length = getEnd() - getBegin();
        const std::uint64_t available = length > kHeaderSize ? length - kHeaderSize : 0;
        const std::uint32_t taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, body.size()));
        if (taken > 0)
            std::memcpy(body.data(), requireBytes(kHeaderSize, taken), taken);
    }
    readFrame(body);
    return prComplete;
}

bool SWFParser::measureCompressed(std::uint32_t lengthField, BodyStart& body)
{
    // A length field of 16 or less leaves no room for a frame rectangle, frame rate and
    // frame count.
    if (lengthField <= 16)
        return false;
    const std::uint64_t expected = lengthField - kHeaderSize;
    if (expected > kMaxBodyLength)
        return false;
    const std::uint64_t length = getEnd() - getBegin();
    const std::size_t bodyTaken = static_cast<std::size_t>(std::min<std::uint64_t>(expected, body.size()));

    Compress::ZLibDecompressor decompressor;
    std::uint64_t input = kHeaderSize;
    std::uint64_t produced = 0;
    bool headerTaken = false;

    // Moves what the codec produced into the count; the body's first bytes are kept.
    // Dropping output lets inflation held back by the decompressor's limit go on.
    auto collect = [&]() {
        for (;;) {
            if (!headerTaken) {
                if (decompressor.getAvailable() < bodyTaken)
                    return true;
                std::size_t delivered = 0;
                if (decompressor.read(body.data(), bodyTaken, delivered) != Utils::resOK)
                    return false;
                produced += delivered;
                headerTaken = true;
                continue;
            }
            const std::uint64_t waiting = decompressor.getAvailable();
            if (waiting == 0)
                return true;
            produced += waiting;
            if (decompressor.discard(waiting) != Utils::resOK)
                return false;
        }
    };

    while (produced < expected) {
        // A stream that ends short of the announced length does not fit its header; and
        // without the check, the walk would go on feeding bytes the codec never takes.
        if (!decompressor.isSetUp() || decompressor.isStreamEnded() || input >= length)
            return false;
        const std::uint64_t piece = std::min(pieceLength(input, expected - produced), length - input);
        const std::uint8_t* bytes = requireBytes(input, static_cast<std::uint32_t>(piece));
        decompressor.getInput().append(bytes, bytes + piece);
        if (decompressor.inflate() != Utils::resOK)
            return false;
        input += piece;
        if (!collect())
            return false;
    }

    for (std::uint32_t k = 0; k < kMaxTrailingBytes && input < length; ++k) {
        if (!decompressor.isSetUp() || decompressor.isStreamEnded())
            break;
        const std::uint8_t* byte = getData(input, 1);
        if (byte == nullptr)
            break;
        decompressor.getInput().append(byte, byte + 1);
        if (decompressor.inflate() != Utils::resOK)
            break;
        ++input;
        if (!collect())
            break;
    }
    // Input after the end of the zlib stream was fed but not taken: it is not the file's.
    m_size = input - (decompressor.isStreamEnded() ? decompressor.getPendingInput() : 0);
    return true;
}

void SWFParser::readFrame(const BodyStart& body)
{
    const std::uint32_t n = body[0] >> 3;
    std::uint32_t bit = 5;
    std::int64_t values[4];
    for (std::int64_t& value : values) {
        value = signedBits(body, bit, n);
        bit += n;
    }
    const auto extent = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::uint32_t>((std::max(a, b) - std::min(a, b)) / kTwipsPerPixel);
    };
    m_width = extent(values[0], values[1]);
    m_height = extent(values[2], values[3]);
}

} // namespace FileInf
