/*
 * Decodes the 4-byte header of an MPEG audio frame, finds a frame at or near an expected position,
 * and reads the Xing, Info or VBRI header an encoder may have put inside it. The rate functions
 * index tables by header bits and give 0 for reserved codes; isHeader builds on them, and find
 * applies it to each candidate. The four bytes find copies out are the form of header the other
 * functions take. No state is kept between calls.
 */
#include "recognition/src/MpegAudioFrame.h"

#include "core/src/ByteOrder.h"

#include <cstring>

namespace FileInf {

namespace {

// Header fields: version (1 is reserved), layer (3 is Layer I, 1 Layer III, 0 reserved).
constexpr std::uint32_t kVersion1 = 3;
constexpr std::uint32_t kVersionReserved = 1;
constexpr std::uint32_t kLayerI = 3;
constexpr std::uint32_t kLayerIII = 1;
constexpr std::uint32_t kChannelModeDual = 2;
constexpr std::uint32_t kChannelModeSingle = 3;

// Hz by version field and sample-rate index.
constexpr std::uint32_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, // MPEG-2.5
    {0, 0, 0, 0},            // reserved
    {22050, 24000, 16000, 0}, // MPEG-2
    {44100, 48000, 32000, 0}, // MPEG-1
};

// kbit/s by table row and bit-rate index.
constexpr std::uint32_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},    // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},         // MPEG-2/2.5 Layers II, III
};

// Where the VBRI header stands in its frame, and its fields' offsets from its tag.
constexpr std::uint64_t kVbriAt = 36;
constexpr std::uint64_t kVbriBytes = 10;
constexpr std::uint64_t kVbriFrames = 14;
constexpr std::uint32_t kXingHasFrames = 1;
constexpr std::uint32_t kXingHasBytes = 2;

// Byte 1 holds three sync bits, two version bits, two layer bits and the CRC bit: 0xFB gives
// version 3 (MPEG-1) and layer 1 (Layer III).
std::uint32_t versionOf(const std::uint8_t* h) { return (h[1] >> 3) & 3; }
std::uint32_t layerOf(const std::uint8_t* h) { return (h[1] >> 1) & 3; }
std::uint32_t channelModeOf(const std::uint8_t* h) { return h[3] >> 6; }

// The limit is exclusive. Subtracting instead of adding at and count avoids a wrap: with limit
// 100, four bytes at 97 are refused because 4 > 3.
const std::uint8_t* bytesBefore(Utils::DataView& view, std::uint64_t at, std::uint32_t count, std::uint64_t limit)
{
    if (at > limit || count > limit - at)
        return nullptr;
    return view.tryGet(at, count);
}

} // namespace

std::uint32_t MpegAudioFrame::sampleRate(const std::uint8_t* h)
{
    return kSampleRates[versionOf(h)][(h[2] >> 2) & 3];
}

std::uint32_t MpegAudioFrame::bitRate(const std::uint8_t* h)
{
    const std::uint32_t version = versionOf(h);
    const std::uint32_t layer = layerOf(h);
    if (version == kVersionReserved || layer == 0)
        return 0;
    std::uint32_t row;
    if (version == kVersion1)
        row = 3 - layer; // Layer I row 0, Layer II row 1, Layer III row 2
    else
        row = layer == kLayerI ? 3 : 4;
    // For FF FB 90 00 this is row 2, index 9: 128 kbit/s, returned as 128000.
    return kBitRates[row][h[2] >> 4] * 1000;
}

bool MpegAudioFrame::singleChannel(const std::uint8_t* h)
{
    return channelModeOf(h) == kChannelModeSingle;
}

// With last null the header is judged alone; otherwise it must also belong to the same stream as
// last.
bool MpegAudioFrame::isHeader(const std::uint8_t* h, const std::uint8_t* last)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    if (versionOf(h) == kVersionReserved || layerOf(h) == 0)
        return false;
    if (channelModeOf(h) == kChannelModeDual)
        return false;
    if (last) {
        // 0x1E covers version and layer, 0x0C the sample rate. Bit rate, padding and the CRC bit
        // may change from frame to frame.
        if ((h[1] & 0x1E) != (last[1] & 0x1E) || (h[2] & 0x0C) != (last[2] & 0x0C) ||
            singleChannel(h) != singleChannel(last))
            return false;
    }
    const std::uint32_t bitRateIndex = h[2] >> 4;
    // Free-format frames (index 0) are refused too, as their length cannot be computed from the
    // table.
    if (bitRateIndex == 0 || bitRateIndex == 15 || ((h[2] >> 2) & 3) == 3)
        return false;
    return sampleRate(h) != 0 && bitRate(h) != 0;
}

// Expects a header that passed isHeader: a zero bit rate would leave only the padding as length.
std::uint32_t MpegAudioFrame::length(const std::uint8_t* h)
{
    const std::uint64_t rate = sampleRate(h);
    if (rate == 0)
        return 0;
    const std::uint64_t bits = bitRate(h);
    const std::uint64_t padding = (h[2] >> 1) & 1;
    if (layerOf(h) == kLayerI)
        return static_cast<std::uint32_t>((12 * bits / rate + padding) * 4);
    // These frames hold 576 samples instead of 1152, hence half the factor.
    if (layerOf(h) == kLayerIII && versionOf(h) != kVersion1)
        return static_cast<std::uint32_t>(72 * bits / rate + padding);
    // 128000 bit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    return static_cast<std::uint32_t>(144 * bits / rate + padding);
}

// On failure position and out stay untouched. The comparison precedes the copy, so out may be the
// same buffer as last.
bool MpegAudioFrame::find(Utils::DataView& view, std::uint64_t& position, const std::uint8_t* last,
                          std::uint8_t* out, std::uint64_t limit)
{
    const std::uint8_t* bytes = bytesBefore(view, position, 4, limit);
    if (!bytes)
        return false;
    if (isHeader(bytes, last)) {
        std::memcpy(out, bytes, 4);
        return true;
    }
    static constexpr std::int32_t kShifts[] = {-1, -2, 1, 2, 3};
    for (const std::int32_t shift : kShifts) {
        // Keeps a backward step from wrapping below offset 0.
        if (shift < 0 && position <= 2)
            continue;
        // The shift is sign-extended, so the unsigned addition of -1 wraps round to position - 1.
        const std::uint64_t candidate = position + static_cast<std::uint64_t>(static_cast<std::int64_t>(shift));
        bytes = bytesBefore(view, candidate, 4, limit);
        // Later forward shifts reach further still, so a failed forward read ends the search.
        if (!bytes)
            return false;
        if (isHeader(bytes, last)) {
            std::memcpy(out, bytes, 4);
            position = candidate;
            return true;
        }
    }
    return false;
}

MpegAudioFrame::EncoderHeader MpegAudioFrame::encoderHeader(Utils::DataView& view, std::uint64_t at,
                                                            const std::uint8_t* h, std::uint64_t limit)
{
    EncoderHeader header;
    if (layerOf(h) != kLayerIII)
        return header;
    const bool mono = singleChannel(h);
    // The Xing tag follows the side information, whose size depends on version and channels:
    // MPEG-1 stereo puts it at 4 + 32 = 36, mono at 4 + 17 = 21.
    std::uint64_t sideInfo = versionOf(h) == kVersion1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    if ((h[1] & 1) == 0)
        sideInfo += 2; // CRC
    const std::uint64_t xingAt = at + 4 + sideInfo;
    const std::uint8_t* xing = bytesBefore(view, xingAt, 4, limit);
    if (xing && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0)) {
        header.present = true;
        const std::uint8_t* fields = bytesBefore(view, xingAt + 4, 12, limit);
        // The tag alone still marks the header as present, without counts.
        if (!fields)
            return header;
        const std::uint32_t flags = Utils::readBigEndian32(fields);
        std::uint32_t field = 4;
        if (flags & kXingHasFrames) {
            header.hasFrames = true;
            header.frames = Utils::readBigEndian32(fields + field);
            field += 4;
        }
        // Fields are packed: the byte count stands at offset 8 after a frame count, at 4 without
        // one.
        if (flags & kXingHasBytes) {
            header.hasBytes = true;
            header.bytes = Utils::readBigEndian32(fields + field);
        }
        return header;
    }
    // Unlike Xing, this position ignores channels and CRC.
    const std::uint8_t* vbri = bytesBefore(view, at + kVbriAt, 4, limit);
    if (vbri && std::memcmp(vbri, "VBRI", 4) == 0) {
        header.present = true;
        // 18 bytes reach just to the end of the frame count at 14.
        const std::uint8_t* fields = bytesBefore(view, at + kVbriAt, 18, limit);
        if (!fields)
            return header;
        header.hasBytes = true;
        header.bytes = Utils::readBigEndian32(fields + kVbriBytes);
        header.hasFrames = true;
        header.frames = Utils::readBigEndian32(fields + kVbriFrames);
    }
    return header;
}

} // namespace FileInf
