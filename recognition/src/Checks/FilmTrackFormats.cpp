#include "recognition/src/Checks/FilmTrackFormats.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/Checks/NalPayloadCheck.h"
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace FileInf {

namespace {

bool sameName(const char* name, const char* expected)
{
    for (int i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != (expected[i] | 0x20))
            return false;
    return true;
}

template <std::size_t N>
bool nameAmong(const char* name, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* candidate) { return sameName(name, candidate); });
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits each.
bool descriptorLength(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::size_t& length)
{
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size())
            return false;
        const std::uint8_t b = bytes[at++];
        length = length << 7 | (b & 0x7Fu);
        if ((b & 0x80u) == 0)
            return length <= bytes.size() - at;
    }
    return false;
}

// The object type and decoder specific information of an esds atom's body (version and
// flags, then an ES descriptor holding a decoder configuration descriptor).
struct ElementaryStream {
    std::uint8_t objectType = 0;
    std::vector<std::uint8_t> specific;
};

std::optional<ElementaryStream> readEsds(const std::vector<std::uint8_t>& body)
{
    std::size_t at = 4;
    std::size_t length = 0;
    if (at >= body.size() || body[at++] != 0x03 || !descriptorLength(body, at, length) || body.size() - at < 3)
        return std::nullopt;
    const std::uint8_t flags = body[at + 2];
    at += 3;
    if (flags & 0x80u)
        at += 2;
    if ((flags & 0x40u) && at < body.size())
        at += 1 + body[at];
    if (flags & 0x20u)
        at += 2;
    if (at >= body.size() || body[at++] != 0x04 || !descriptorLength(body, at, length) || length < 13)
        return std::nullopt;
    ElementaryStream stream;
    stream.objectType = body[at];
    const std::size_t configEnd = at + length;
    at += 13;
    if (at < configEnd && body[at] == 0x05) {
        ++at;
        if (!descriptorLength(body, at, length) || at + length > configEnd)
            return std::nullopt;
        stream.specific.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                               body.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return stream;
}

constexpr std::uint64_t kMaxConfiguration = 1 << 16;

// Where the atoms inside a sample description begin: a visual one's after 86 bytes; a
// sound one's after 36, 52 or 72 by its version.
std::uint64_t entryChildren(Utils::DataView& view, const QuickTimeSampleEntry& entry, bool sound)
{
    if (!sound)
        return entry.begin + 86;
    const std::uint8_t* version = view.getData(entry.begin + 16, 2);
    const std::uint32_t v = version ? Utils::readBigEndian16(version) : 0;
    return entry.begin + (v == 1 ? 52 : v == 2 ? 72 : 36);
}

// The decoder configuration atom's body inside the entry (inside its "wave" atom too, as
// QuickTime files keep a sound's esds).
std::optional<std::vector<std::uint8_t>> configuration(Utils::DataView& view, const QuickTimeSampleEntry& entry,
                                                       const char* type, bool sound)
{
    const std::uint64_t children = entryChildren(view, entry, sound);
    if (children >= entry.end)
        return std::nullopt;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (QuickTimeAtomCheck::childAtom(view, children, entry.end, type, begin, end))
        return readViewBytes(view, begin, end, kMaxConfiguration);
    std::uint64_t waveBegin = 0;
    std::uint64_t waveEnd = 0;
    if (sound && QuickTimeAtomCheck::childAtom(view, children, entry.end, "wave", waveBegin, waveEnd) &&
        QuickTimeAtomCheck::childAtom(view, waveBegin, waveEnd, type, begin, end))
        return readViewBytes(view, begin, end, kMaxConfiguration);
    return std::nullopt;
}

constexpr std::array<const char*, 9> kPcmEntries = {"lpcm", "sowt", "twos", "in24", "in32",
                                                    "fl32", "fl64", "raw ", "ipcm"};

constexpr std::array<const char*, 5> kAvcHandlers = {"H264", "X264", "AVC1", "DAVC", "VSSH"};
constexpr std::array<const char*, 4> kHevcHandlers = {"HEVC", "H265", "HVC1", "HEV1"};
constexpr std::array<const char*, 7> kMpeg4Handlers = {"FMP4", "XVID", "DIVX", "DX50", "MP4V", "M4S2", "3IV2"};
constexpr std::array<const char*, 2> kJpegHandlers = {"MJPG", "AVRN"};
// A stream format: a BITMAPINFOHEADER (40 bytes, its compression at 16) or a WAVEFORMATEX
// (18 bytes, the format tag first).
constexpr std::uint64_t kBitmapHeader = 40;
constexpr std::uint64_t kWaveFormat = 18;
constexpr std::uint16_t kMinFrameSamples = 384;
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatMp3 = 0x0055;
constexpr std::uint16_t kFormatAac = 0x00FF;
constexpr std::uint16_t kFormatAacLatm = 0x1602;

// Pictures a decoder of each codec may keep where its header does not say: H.264 and HEVC
// their largest buffer and the picture being decoded, MPEG-4 Visual two references, the
// picture being decoded and one held back, Motion JPEG the picture and the one handed out.
constexpr std::uint32_t kHeldUnsaid[] = {0, 17, 17, 4, 2, 0, 0};

// The pictures a sample description or a stream format says its track holds, of the codec,
// where its codec's own header is not at hand: as large as any the codec allows of that size
// (every sample's own headers must keep within it).
std::optional<PictureFormat> describedPictures(FilmCodec codec, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0)
        return std::nullopt;
    PictureFormat pictures;
    // Whole macroblocks (coding blocks of at most 64 are kept within by the bound's margin).
    pictures.width = (width + 15) / 16 * 16;
    pictures.height = (height + 15) / 16 * 16;
    pictures.heldPictures = kHeldUnsaid[static_cast<int>(codec)];
    const bool deep = codec == FilmCodec::H264 || codec == FilmCodec::Hevc;
    pictures.bytesPerSample = deep ? 2 : 1;
    pictures.chromaFormat = codec == FilmCodec::Mpeg4Visual ? 1 : 3;
    return pictures;
}

// A visual sample description's width and height (16-bit, after its 32 bytes of header,
// reference index and reserved fields).
std::optional<PictureFormat> entryPictures(Utils::DataView& view, const QuickTimeSampleEntry& entry, FilmCodec codec)
{
    if (entry.end - entry.begin < 86)
        return std::nullopt;
    const std::uint8_t* size = view.getData(entry.begin + 32, 4);
    if (!size)
        return std::nullopt;
    return describedPictures(codec, Utils::readBigEndian16(size), Utils::readBigEndian16(size + 2));
}

// The largest sequence parameter set among the NAL units of an Annex B configuration (an
// AVI's extradata); nullopt when there is none.
std::optional<PictureFormat> annexBSequences(const std::vector<std::uint8_t>& bytes, FilmCodec codec)
{
    std::optional<PictureFormat> largest;
    NalPayloadCheck::annexB(bytes.data(), bytes.size(), [&](const std::uint8_t* unit, std::size_t size) {
        const std::optional<PictureFormat> format =
            codec == FilmCodec::H264 ? CodecHeaders::avcSequence(unit, size) : CodecHeaders::hevcSequence(unit, size);
        if (format && (!largest || format->decodeBytes() > largest->decodeBytes()))
            largest = format;
        return true;
    });
    return largest;
}

// An H.264 or HEVC configuration record's sequences and length prefixes.
void readConfiguration(FilmTrackFormat& format)
{
    const std::vector<std::uint8_t>& body = format.extradata;
    format.pictures = format.codec == FilmCodec::H264
                          ? CodecHeaders::avcConfiguration(body.data(), body.size(), format.lengthSize)
                          : CodecHeaders::hevcConfiguration(body.data(), body.size(), format.lengthSize);
}

// An AVI video stream's NAL framing and pictures: an H.264 or HEVC configuration record as
// its extradata (its first byte 1) means length-prefixed samples, else they are a byte
// stream; the codec's own header from the extradata, else the BITMAPINFOHEADER's size (its
// width at 4, its height at 8, negative for a top-down picture).
void aviPictures(Utils::DataView& view, std::uint64_t data, FilmTrackFormat& format)
{
    const bool nal = format.codec == FilmCodec::H264 || format.codec == FilmCodec::Hevc;
    if (nal && !format.extradata.empty() && format.extradata[0] == 1) {
        format.framing = NalFraming::LengthPrefixed;
        readConfiguration(format);
    } else if (nal) {
        format.framing = NalFraming::AnnexB;
        format.pictures = annexBSequences(format.extradata, format.codec);
    } else if (format.codec == FilmCodec::Mpeg4Visual) {
        format.pictures = CodecHeaders::mpeg4VisualLayer(format.extradata.data(), format.extradata.size());
    }
    if (format.pictures || format.codec == FilmCodec::None)
        return;
    const std::uint8_t* size = view.requireBytes(data + 4, 8);
    const auto width = static_cast<std::int32_t>(Utils::readLittleEndian32(size));
    const auto height = static_cast<std::int32_t>(Utils::readLittleEndian32(size + 4));
    if (width > 0 && height != 0 && height != INT32_MIN)
        format.pictures = describedPictures(format.codec, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height < 0 ? -height : height));
}

} // namespace

FilmTrackFormat FilmTrackFormats::quickTime(Utils::DataView& view, const QuickTimeSampleEntry& entry)
{
    FilmTrackFormat format;
    const char* type = entry.type;
    auto withConfiguration = [&](FilmCodec codec, const char* atom) {
        const auto body = configuration(view, entry, atom, false);
        if (!body) {
            format.unsupported = "a track's decoder configuration cannot be read";
            return;
        }
        format.codec = codec;
        format.extradata = *body;
        format.framing = NalFraming::LengthPrefixed;
        readConfiguration(format);
    };
    if (std::memcmp(type, "avc1", 4) == 0 || std::memcmp(type, "avc3", 4) == 0) {
        withConfiguration(FilmCodec::H264, "avcC");
    } else if (std::memcmp(type, "hvc1", 4) == 0 || std::memcmp(type, "hev1", 4) == 0) {
        withConfiguration(FilmCodec::Hevc, "hvcC");
    } else if (std::memcmp(type, "jpeg", 4) == 0 || std::memcmp(type, "mjpa", 4) == 0) {
        format.codec = FilmCodec::Mjpeg;
    } else if (std::memcmp(type, "mp4v", 4) == 0 || std::memcmp(type, "mp4a", 4) == 0) {
        const bool sound = type[3] == 'a';
        const auto body = configuration(view, entry, "esds", sound);
        const auto stream = body ? readEsds(*body) : std::nullopt;
        if (!stream) {
            format.unsupported = "a track's decoder configuration cannot be read";
            return format;
        }
        format.extradata = stream->specific;
        if (!sound && stream->objectType == 0x20) {
            format.codec = FilmCodec::Mpeg4Visual;
            format.pictures = CodecHeaders::mpeg4VisualLayer(format.extradata.data(), format.extradata.size());
        } else if (sound && (stream->objectType == 0x40 || (stream->objectType >= 0x66 && stream->objectType <= 0x68)))
            format.codec = FilmCodec::Aac;
        else if (sound && (stream->objectType == 0x69 || stream->objectType == 0x6B))
            format.codec = FilmCodec::Mp3;
        else
            format.unsupported = "a track's codec is not decoded";
    } else if (std::memcmp(type, ".mp3", 4) == 0 || std::memcmp(type, "ms\0U", 4) == 0) {
        format.codec = FilmCodec::Mp3;
    } else if (nameAmong(type, kPcmEntries)) {
        format.unsupported = "a track is PCM sound, whose bytes nothing can refuse";
    } else if (std::memcmp(type, "encv", 4) == 0 || std::memcmp(type, "enca", 4) == 0) {
        format.unsupported = "a track is encrypted";
    } else {
        format.unsupported = "a track's codec is not decoded";
    }
    if (format.isVideo() && !format.pictures)
        format.pictures = entryPictures(view, entry, format.codec);
    return format;
}

FilmTrackFormat FilmTrackFormats::avi(Utils::DataView& view, const char* type, std::uint64_t data, std::uint64_t length)
{
    FilmTrackFormat format;
    format.unsupported = "a stream's codec is not decoded";
    if (std::memcmp(type, "vids", 4) == 0 && length >= kBitmapHeader) {
        char compression[4];
        std::memcpy(compression, view.requireBytes(data + 16, 4), 4);
        if (nameAmong(compression, kAvcHandlers))
            format.codec = FilmCodec::H264;
        else if (nameAmong(compression, kHevcHandlers))
            format.codec = FilmCodec::Hevc;
        else if (nameAmong(compression, kMpeg4Handlers))
            format.codec = FilmCodec::Mpeg4Visual;
        else if (nameAmong(compression, kJpegHandlers))
            format.codec = FilmCodec::Mjpeg;
        format.extradata = readViewBytes(view, data + kBitmapHeader, data + length, kMaxConfiguration);
        aviPictures(view, data, format);
    } else if (std::memcmp(type, "auds", 4) == 0 && length >= kWaveFormat - 2) {
        const std::uint8_t* wave = view.requireBytes(data, 16);
        const std::uint16_t tag = Utils::readLittleEndian16(wave);
        // An MP3 stream is one frame per chunk only where its block align is a frame's
        // samples (as writers of variable bit rates set it); with a block align of 1 a
        // chunk may end inside a frame, which no decoder takes alone.
        const bool framePerChunk = Utils::readLittleEndian16(wave + 12) >= kMinFrameSamples;
        if (tag == kFormatMp3 && framePerChunk)
            format.codec = FilmCodec::Mp3;
        else if (tag == kFormatMp3)
            format.unsupported = "a stream's MP3 frames may lie across chunks";
        else if (tag == kFormatAac || tag == kFormatAacLatm)
            format.codec = FilmCodec::Aac;
        else if (tag == kFormatPcm)
            format.unsupported = "a stream is PCM sound, whose bytes nothing can refuse";
        if (length > kWaveFormat)
            format.extradata = readViewBytes(view, data + kWaveFormat, data + length, kMaxConfiguration);
    }
    return format;
}

} // namespace FileInf
