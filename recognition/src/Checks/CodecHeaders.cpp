/*
 * Reads just enough of the H.264, HEVC, MPEG-4 Visual and JPEG headers to tell how large the
 * pictures are and how many the decoder keeps, from which PictureFormat works out the memory a
 * decode takes. The two configuration readers walk a container's list of parameter sets, pass the
 * sequence sets to avcSequence or hevcSequence and keep the most demanding answer. The bit fields
 * lie back to back, so each must be consumed in order even when its value is unused. Reads are not
 * checked one by one: the parsers ask the reader whether it ran out before they answer. No state
 * is kept between calls.
 */
#include "recognition/src/Checks/CodecHeaders.h"

#include "recognition/src/Checks/RbspReader.h"

#include <algorithm>
#include <array>

namespace FileInf {

namespace {

// Bounds the decoded picture buffer. H.264 clamps a stated buffer to it and refuses more reference
// pictures than this; HEVC refuses a larger buffer outright.
constexpr std::uint32_t kMaxDecodedPictures = 16;

// H.264 Table A-1: the largest decoded picture buffer of each level, in macroblocks.
std::uint32_t avcLevelBufferMacroblocks(std::uint32_t levelIdc)
{
    // clang-format off
    constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 20> kLevels = {{
        {9, 396}, {10, 396}, {11, 900}, {12, 2376}, {13, 2376}, {20, 2376}, {21, 4752}, {22, 8100}, {30, 8100},
        {31, 18000}, {32, 20480}, {40, 32768}, {41, 32768}, {42, 34816}, {50, 110400}, {51, 184320}, {52, 184320},
        {60, 696320}, {61, 696320}, {62, 696320}}};
    // clang-format on
    for (const auto& [level, macroblocks] : kLevels)
        if (level == levelIdc)
            return macroblocks;
    return 0; // unknown: the largest buffer
}

// The list has no length of its own: once a delta brings next to 0, the remaining entries repeat
// last and take no bits. The deltas must therefore be followed, not just counted. With a first
// delta of -8, (8 - 8 + 256) % 256 is 0, so one code is read for the whole list.
void skipAvcScalingList(RbspReader& reader, unsigned size)
{
    std::int32_t last = 8;
    std::int32_t next = 8;
    for (unsigned j = 0; j < size && !reader.exhausted(); ++j) {
        if (next != 0)
            next = (last + reader.signedGolomb() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void skipHrdParameters(RbspReader& reader)
{
    // Coded as the count less one, hence the loop's <=: a value of 0 still has one entry, and 31
    // is the largest allowed.
    const std::uint32_t count = reader.unsignedGolomb();
    if (count > 31) {
        // There is no result to fail with, so the caller's exhausted() test has to refuse the
        // header. A unit behind a 16-bit length has at most 65535 bytes, or 524280 bits, well
        // under the 1048576 skipped.
        reader.skip(1u << 20); // exhausts it: not a header
        return;
    }
    reader.skip(8);
    for (std::uint32_t i = 0; i <= count && !reader.exhausted(); ++i) {
        reader.unsignedGolomb();
        reader.unsignedGolomb();
        reader.skip(1);
    }
    reader.skip(20);
}

// The VUI's bitstream restriction: the frames the decoder keeps (max_dec_frame_buffering);
// nullopt when it carries none.
std::optional<std::uint32_t> avcVuiBuffering(RbspReader& reader)
{
    if (reader.flag()) { // aspect ratio
        // 255 means the ratio is written out, as two 16-bit numbers.
        if (reader.bits(8) == 255)
            reader.skip(32);
    }
    if (reader.flag()) // overscan
        reader.skip(1);
    if (reader.flag()) { // video signal type
        reader.skip(4);
        if (reader.flag())
            reader.skip(24);
    }
    if (reader.flag()) { // chroma location
        reader.unsignedGolomb();
        reader.unsignedGolomb();
    }
    // Two 32-bit numbers and a flag.
    if (reader.flag()) // timing
        reader.skip(65);
    const bool nalHrd = reader.flag();
    if (nalHrd)
        skipHrdParameters(reader);
    const bool vclHrd = reader.flag();
    if (vclHrd)
        skipHrdParameters(reader);
    // This flag is present only if at least one of the two HRD blocks was; skipping it regardless
    // would shift everything after it.
    if (nalHrd || vclHrd)
        reader.skip(1);
    reader.skip(1); // pic_struct_present_flag
    if (!reader.flag())
        return std::nullopt;
    reader.skip(1);
    for (int i = 0; i < 4; ++i)
        reader.unsignedGolomb();
    reader.unsignedGolomb(); // max_num_reorder_frames, within the buffering
    return reader.unsignedGolomb();
}

// These profiles put chroma format, bit depths and scaling lists into the sequence set; the others
// leave them out. A wrong answer here would make avcSequence read all later fields from the wrong
// bits.
bool avcHighProfile(std::uint32_t profile)
{
    constexpr std::array<std::uint32_t, 13> kProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

// One plane deeper than 8 bits is enough to count two bytes for the samples of all planes.
std::uint32_t bytesPerSample(std::uint32_t bitDepthLumaMinus8, std::uint32_t bitDepthChromaMinus8)
{
    return std::max(bitDepthLumaMinus8, bitDepthChromaMinus8) > 0 ? 2 : 1;
}

// An HEVC profile_tier_level of the given sub-layers, with its general part.
void skipProfileTierLevel(RbspReader& reader, std::uint32_t subLayersMinus1)
{
    reader.skip(88); // profile space, tier, profile, compatibility and constraint flags
    reader.skip(8);  // general_level_idc
    // Indexed by sub-layer; hevcSequence refuses a subLayersMinus1 above 6 before calling, which
    // keeps the indexes in range.
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (std::uint32_t i = 0; i < subLayersMinus1; ++i) {
        profilePresent[i] = reader.flag();
        levelPresent[i] = reader.flag();
    }
    // The flag pairs are padded to eight whenever there is a sub-layer: with subLayersMinus1 at 2,
    // two pairs are read and 12 bits skipped, 16 in all.
    if (subLayersMinus1 > 0)
        reader.skip(2 * (8 - subLayersMinus1));
    // A second loop, because the flags of all sub-layers come before the first sub-layer's data.
    for (std::uint32_t i = 0; i < subLayersMinus1; ++i) {
        if (profilePresent[i])
            reader.skip(88);
        if (levelPresent[i])
            reader.skip(8);
    }
}

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The unit after a 16-bit length at `at`, which moves past it; false where it runs past the
// bytes.
bool nextUnit(const std::uint8_t* bytes, std::size_t size, std::size_t& at, const std::uint8_t*& unit,
              std::size_t& length)
{
    // Needs at <= size, or the subtraction wraps. It holds because at only moves over bytes
    // already found to be there.
    if (size - at < 2)
        return false;
    length = be16(bytes + at);
    at += 2;
    if (length > size - at)
        return false;
    unit = bytes + at;
    at += length;
    return true;
}

// The larger demand of the two, by the bytes its pictures take.
void keepLarger(std::optional<PictureFormat>& largest, const PictureFormat& format)
{
    // On equal demand the earlier format stays.
    if (!largest || format.decodeBytes() > largest->decodeBytes())
        largest = format;
}

} // namespace

std::uint64_t PictureFormat::decodeBytes() const
{
    // Chroma samples per luma sample, in quarters: 4:2:0 half, 4:2:2 one, 4:4:4 two.
    const std::uint64_t chromaQuarters = chromaFormat == 0 ? 0 : chromaFormat == 1 ? 2 : chromaFormat == 2 ? 4 : 8;
    // Multiplied before dividing, so the quarters are not lost. For 1000 luma samples, 4:2:0 at
    // one byte gives 1000 * 6 / 4 + 1000 = 2500 bytes a picture; 4:4:4 at two bytes gives 1000 *
    // 12 * 2 / 4 + 1000 = 7000.
    const std::uint64_t perPicture = lumaSamples() * (4 + chromaQuarters) * bytesPerSample / 4 + lumaSamples();
    return perPicture * heldPictures;
}

// Compares each property by itself, not the total memory: a 1080x1920 picture is not within a
// 1920x1080 one, though both have as many samples.
bool PictureFormat::within(const PictureFormat& other) const
{
    return width <= other.width && height <= other.height && heldPictures <= other.heldPictures &&
           bytesPerSample <= other.bytesPerSample && chromaFormat <= other.chromaFormat;
}

// The parsers can return a width or height of 0 (HEVC, MPEG-4 and JPEG take it as coded); it is
// refused here.
bool CodecHeaders::withinBounds(const PictureFormat& format)
{
    return format.width != 0 && format.height != 0 && format.lumaSamples() <= kMaxPictureSamples &&
           format.heldSamples() <= kMaxHeldSamples;
}

std::optional<PictureFormat> CodecHeaders::avcSequence(const std::uint8_t* unit, std::size_t size)
{
    // The low five bits of the first byte are the unit's type; 7 is a sequence parameter set.
    if (size < 4 || (unit[0] & 0x1Fu) != 7)
        return std::nullopt;
    RbspReader reader(unit + 1, size - 1, true);
    PictureFormat format;
    const std::uint32_t profile = reader.bits(8);
    reader.skip(8);
    const std::uint32_t level = reader.bits(8);
    reader.unsignedGolomb(); // seq_parameter_set_id
    std::uint32_t luma = 0;
    std::uint32_t chroma = 0;
    if (avcHighProfile(profile)) {
        format.chromaFormat = reader.unsignedGolomb();
        if (format.chromaFormat > 3)
            return std::nullopt;
        if (format.chromaFormat == 3)
            reader.skip(1);
        luma = reader.unsignedGolomb();
        chroma = reader.unsignedGolomb();
        if (luma > 6 || chroma > 6)
            return std::nullopt;
        reader.skip(1);
        if (reader.flag()) {
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has four
            // more of these for its chroma planes.
            const unsigned lists = format.chromaFormat != 3 ? 8 : 12;
            for (unsigned i = 0; i < lists; ++i)
                if (reader.flag())
                    skipAvcScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    format.bytesPerSample = bytesPerSample(luma, chroma);
    reader.unsignedGolomb(); // log2_max_frame_num_minus4
    const std::uint32_t orderType = reader.unsignedGolomb();
    // Each order type has fields of its own and type 2 has none; for a higher value the layout
    // would be unknown, so it is refused.
    if (orderType == 0) {
        reader.unsignedGolomb();
    } else if (orderType == 1) {
        reader.skip(1);
        reader.signedGolomb();
        reader.signedGolomb();
        const std::uint32_t cycle = reader.unsignedGolomb();
        if (cycle > 255)
            return std::nullopt;
        for (std::uint32_t i = 0; i < cycle; ++i)
            reader.signedGolomb();
    } else if (orderType != 2) {
        return std::nullopt;
    }
    const std::uint32_t references = reader.unsignedGolomb();
    reader.skip(1);
    // Widened before the 1 is added, so the largest code cannot wrap to 0, and the later products
    // keep their full value.
    const std::uint64_t widthMacroblocks = std::uint64_t{reader.unsignedGolomb()} + 1;
    const std::uint64_t heightUnits = std::uint64_t{reader.unsignedGolomb()} + 1;
    const bool framesOnly = reader.flag();
    if (!framesOnly)
        reader.skip(1);
    reader.skip(1);
    // Cropping is read past but not applied, as the decoder stores whole macroblocks: 1080 lines
    // are coded as 68 rows, 1088 lines.
    if (reader.flag()) { // cropping
        for (int i = 0; i < 4; ++i)
            reader.unsignedGolomb();
    }
    std::optional<std::uint32_t> buffering;
    if (reader.flag())
        buffering = avcVuiBuffering(reader);
    if (reader.exhausted() || references > kMaxDecodedPictures)
        return std::nullopt;
    // Without framesOnly the height counts field rows, half of the frame's: 34 units are 68
    // macroblock rows.
    const std::uint64_t heightMacroblocks = heightUnits * (framesOnly ? 1 : 2);
    if (widthMacroblocks * 16 > 0xFFFFFFFFu || heightMacroblocks * 16 > 0xFFFFFFFFu)
        return std::nullopt;
    format.width = static_cast<std::uint32_t>(widthMacroblocks * 16);
    format.height = static_cast<std::uint32_t>(heightMacroblocks * 16);
    // What the decoder keeps: the buffer the stream says it needs, or else the largest its
    // level allows for its pictures (pictures a decoder holds back to reorder them count);
    // never fewer than its reference pictures.
    std::uint32_t kept = kMaxDecodedPictures;
    if (buffering) {
        kept = std::min(*buffering, kMaxDecodedPictures);
    } else if (const std::uint32_t macroblocks = avcLevelBufferMacroblocks(level); macroblocks != 0) {
        // At level 40 a picture of 120x68 macroblocks gives 32768 / 8160 = 4 kept, so with up to 4
        // references heldPictures becomes 5. A picture too large for its level gives 0, and the
        // references decide.
        kept = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            macroblocks / std::max<std::uint64_t>(widthMacroblocks * heightMacroblocks, 1), kMaxDecodedPictures));
    }
    format.heldPictures = std::max(kept, references) + 1;
    return format;
}

std::optional<PictureFormat> CodecHeaders::hevcSequence(const std::uint8_t* unit, std::size_t size)
{
    // An HEVC unit header is two bytes, with the type in the six bits below the top one; 33 is a
    // sequence parameter set.
    if (size < 4 || ((unit[0] >> 1) & 0x3Fu) != 33)
        return std::nullopt;
    RbspReader reader(unit + 2, size - 2, true);
    PictureFormat format;
    reader.skip(4); // sps_video_parameter_set_id
    const std::uint32_t subLayersMinus1 = reader.bits(3);
    if (subLayersMinus1 > 6)
        return std::nullopt;
    reader.skip(1);
    skipProfileTierLevel(reader, subLayersMinus1);
    reader.unsignedGolomb(); // sps_seq_parameter_set_id
    format.chromaFormat = reader.unsignedGolomb();
    if (format.chromaFormat > 3)
        return std::nullopt;
    if (format.chromaFormat == 3)
        reader.skip(1);
    // Given in luma samples, not in blocks as H.264 does.
    format.width = reader.unsignedGolomb();
    format.height = reader.unsignedGolomb();
    if (reader.flag()) { // conformance window
        for (int i = 0; i < 4; ++i)
            reader.unsignedGolomb();
    }
    const std::uint32_t luma = reader.unsignedGolomb();
    const std::uint32_t chroma = reader.unsignedGolomb();
    if (luma > 8 || chroma > 8)
        return std::nullopt;
    format.bytesPerSample = bytesPerSample(luma, chroma);
    reader.unsignedGolomb(); // log2_max_pic_order_cnt_lsb_minus4
    const bool everySubLayer = reader.flag();
    std::uint32_t buffering = 0;
    // Either every sub-layer has its three values or only the highest does; in the latter case the
    // loop starts at its last index and runs once.
    for (std::uint32_t i = everySubLayer ? 0 : subLayersMinus1; i <= subLayersMinus1; ++i) {
        buffering = std::max(buffering, reader.unsignedGolomb() + 1); // sps_max_dec_pic_buffering_minus1
        reader.unsignedGolomb();
        reader.unsignedGolomb();
    }
    if (reader.exhausted() || buffering > kMaxDecodedPictures)
        return std::nullopt;
    // The buffer holds the picture being decoded too; one more for the picture handed out.
    format.heldPictures = buffering + 1;
    return format;
}

std::optional<PictureFormat> CodecHeaders::avcConfiguration(const std::uint8_t* body, std::size_t size,
                                                            std::uint32_t& lengthSize)
{
    if (size < 7)
        return std::nullopt;
    // Bytes of the length before each unit in the samples, 1 to 4. It is set before the parameter
    // sets are read, so a later failure leaves it written.
    lengthSize = (body[4] & 3u) + 1;
    std::optional<PictureFormat> largest;
    std::size_t at = 6;
    for (unsigned i = 0; i < (body[5] & 0x1Fu); ++i) {
        const std::uint8_t* unit = nullptr;
        std::size_t length = 0;
        if (!nextUnit(body, size, at, unit, length))
            return std::nullopt;
        const std::optional<PictureFormat> format = avcSequence(unit, length);
        // One unreadable set fails the whole configuration, since its demand would be unknown. A
        // configuration without sequence sets also answers nullopt.
        if (!format)
            return std::nullopt;
        keepLarger(largest, *format);
    }
    return largest;
}

std::optional<PictureFormat> CodecHeaders::hevcConfiguration(const std::uint8_t* body, std::size_t size,
                                                             std::uint32_t& lengthSize)
{
    if (size < 23)
        return std::nullopt;
    lengthSize = (body[21] & 3u) + 1;
    std::optional<PictureFormat> largest;
    std::size_t at = 23;
    for (unsigned array = 0; array < body[22]; ++array) {
        if (size - at < 3)
            return std::nullopt;
        const unsigned type = body[at] & 0x3Fu;
        const unsigned units = be16(body + at + 1);
        at += 3;
        for (unsigned i = 0; i < units; ++i) {
            const std::uint8_t* unit = nullptr;
            std::size_t length = 0;
            if (!nextUnit(body, size, at, unit, length))
                return std::nullopt;
            // Units of other types are still stepped over by nextUnit, as the next array starts
            // after them.
            if (type != 33)
                continue;
            const std::optional<PictureFormat> format = hevcSequence(unit, length);
            if (!format)
                return std::nullopt;
            keepLarger(largest, *format);
        }
    }
    return largest;
}

std::size_t CodecHeaders::mpeg4VisualLayerAt(const std::uint8_t* bytes, std::size_t size, std::size_t from)
{
    for (std::size_t at = from; at + 4 <= size; ++at) {
        // A start code is 0, 0, 1, so a third byte above 1 rules out a start at this position and
        // the next two; with the loop's own step, at moves by 3.
        if (bytes[at + 2] > 1) {
            at += 2;
            continue;
        }
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && (bytes[at + 3] & 0xF0u) == 0x20)
            return at;
    }
    return size;
}

std::optional<PictureFormat> CodecHeaders::mpeg4VisualLayer(const std::uint8_t* bytes, std::size_t size)
{
    // The search answers size when it finds nothing.
    const std::size_t at = mpeg4VisualLayerAt(bytes, size);
    if (at == size)
        return std::nullopt;
    RbspReader reader(bytes + at + 4, size - at - 4, false);
    reader.skip(9); // random_accessible_vol, video_object_type_indication
    std::uint32_t verid = 1;
    if (reader.flag()) {
        verid = reader.bits(4);
        reader.skip(3);
    }
    if (reader.bits(4) == 0xF) // aspect_ratio_info: extended
        reader.skip(16);
    if (reader.flag()) { // vol_control_parameters
        reader.skip(3);
        // The rate buffer's fields, with their marker bits, take 79 bits.
        if (reader.flag())
            reader.skip(79);
    }
    const std::uint32_t shape = reader.bits(2);
    if (shape == 3 && verid != 1)
        reader.skip(4);
    reader.skip(1);
    const std::uint32_t resolution = reader.bits(16);
    reader.skip(1);
    if (reader.flag()) {
        // The field is as wide as values below the resolution need, at least one bit: 25 takes 5
        // bits, 30000 takes 15.
        unsigned bits = 1;
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        reader.skip(bits);
    }
    // Only a rectangular layer says its size here; the decoder takes no other.
    if (shape != 0)
        return std::nullopt;
    // Single marker bits stand before the width and between it and the height.
    reader.skip(1);
    PictureFormat format;
    format.width = reader.bits(13);
    reader.skip(1);
    format.height = reader.bits(13);
    if (reader.exhausted())
        return std::nullopt;
    // Two reference pictures, the picture being decoded and one held back for reordering.
    format.heldPictures = 4;
    return format;
}

std::optional<PictureFormat> CodecHeaders::jpegFrame(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    // Four bytes cover a marker and its length, so both can be read without another test.
    while (size - at >= 4) {
        if (bytes[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const std::size_t length = be16(bytes + at + 2);
        // The length counts its own two bytes but not the marker's, so less than 2 is malformed.
        if (length < 2 || length > size - at - 2)
            return std::nullopt;
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Length, depth, height, width and component count take 8 bytes, which makes at + 9
            // the last byte read below.
            if (length < 8)
                return std::nullopt;
            PictureFormat format;
            format.height = be16(bytes + at + 5);
            format.width = be16(bytes + at + 7);
            format.bytesPerSample = bytes[at + 4] > 8 ? 2 : 1;
            // Each component kept whole: the decoder's pictures are as large as 4:4:4.
            format.chromaFormat = bytes[at + 9] == 1 ? 0 : 3;
            return format;
        }
        // At the scan data or the image's end without a frame header before it, no size can be
        // had.
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace FileInf
