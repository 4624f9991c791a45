#include "recognition/src/Checks/FilmDecodeCheck.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/Checks/QuickTimeAtomCheck.h"
#include "recognition/src/Checks/RiffChunkCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace FileInf {

namespace {

constexpr std::uint64_t kCancelPollSamples = 64;
constexpr std::uint64_t kPlaceholderBytes = 8;
// Samples sent to a decoder whose pictures it may still hold back (reordering): a fault it
// reports may lie in any of them.
constexpr std::size_t kDecoderDelay = 32;
// Bytes of padding read at a time.
constexpr std::uint32_t kPaddingRead = 4096;

struct CodecParameters {
    AVCodecID id = AV_CODEC_ID_NONE;
    std::vector<std::uint8_t> extradata;
    const char* unsupported = nullptr; // why the track is not judged when id is NONE
};

// HEVC's decoder leaves the coding tree units a slice did not reach undecoded and unflagged,
// and ends a slice where its end flag says without looking at the bytes behind: another
// file's piece inside a picture can decode. Its samples are decoded, so that a fault it does
// see contradicts the film, but they prove nothing.
bool decodeProves(AVCodecID id)
{
    return id != AV_CODEC_ID_HEVC;
}

void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// One track's decoder: each sample a packet, every picture or sound it gives received and
// dropped. A sample it refuses, or a picture it marks corrupt or concealed, fails.
class TrackDecoder {
public:
    static std::unique_ptr<TrackDecoder> open(const CodecParameters& parameters)
    {
        quietLibrary();
        const AVCodec* codec = avcodec_find_decoder(parameters.id);
        if (!codec)
            return nullptr;
        auto decoder = std::unique_ptr<TrackDecoder>(new TrackDecoder);
        decoder->m_context = avcodec_alloc_context3(codec);
        decoder->m_packet = av_packet_alloc();
        decoder->m_frame = av_frame_alloc();
        if (!decoder->m_context || !decoder->m_packet || !decoder->m_frame)
            return nullptr;
        AVCodecContext* context = decoder->m_context;
        if (!parameters.extradata.empty()) {
            const std::size_t size = parameters.extradata.size();
            context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context->extradata)
                return nullptr;
            std::memcpy(context->extradata, parameters.extradata.data(), size);
            context->extradata_size = static_cast<int>(size);
        }
        // Errors end the decode; concealment stays on, as the decoders mark a picture whose
        // slices left macroblocks undecoded only where they conceal them.
        context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
        context->thread_count = 1;
        context->skip_frame = AVDISCARD_NONE;
        // Every bit of every picture is parsed; what only draws the picture (the inverse
        // transform, the deblocking filter) is left out.
        context->skip_idct = AVDISCARD_ALL;
        context->skip_loop_filter = AVDISCARD_ALL;
        if (avcodec_open2(context, codec, nullptr) < 0)
            return nullptr;
        return decoder;
    }

    ~TrackDecoder()
    {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }

    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // The sample's bytes, followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes.
    bool decode(const std::uint8_t* data, std::size_t size)
    {
        av_packet_unref(m_packet);
        m_packet->data = const_cast<std::uint8_t*>(data);
        m_packet->size = static_cast<int>(size);
        const int sent = avcodec_send_packet(m_context, m_packet);
        m_packet->data = nullptr;
        m_packet->size = 0;
        return sent >= 0 && drain();
    }

    // The pictures held back for reordering.
    bool finish() { return avcodec_send_packet(m_context, nullptr) >= 0 && drain(); }

private:
    TrackDecoder() = default;

    bool drain()
    {
        for (;;) {
            const int received = avcodec_receive_frame(m_context, m_frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            const bool damaged = m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
            av_frame_unref(m_frame);
            if (damaged)
                return false;
        }
    }

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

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

// Copies count bytes of the view from begin into destination, a chunk's worth at a time;
// DataAccessError where the view has none.
void copyBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t count, std::uint8_t* destination)
{
    const std::uint32_t piece = std::max<std::uint32_t>(view.getChunkSize(), 1);
    for (std::uint64_t done = 0; done < count;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, count - done));
        std::memcpy(destination + done, view.requireBytes(begin + done, length), length);
        done += length;
    }
}

// The bytes [begin, end) of the view, at most limit of them.
std::vector<std::uint8_t> readBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t end, std::uint64_t limit)
{
    std::vector<std::uint8_t> bytes;
    if (end <= begin || end - begin > limit)
        return bytes;
    bytes.resize(end - begin);
    copyBytes(view, begin, end - begin, bytes.data());
    return bytes;
}

// The first byte of [begin, end) that is not zero (the padding writers leave is), or end;
// begin where the bytes cannot be read.
std::uint64_t firstNonZero(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
{
    for (std::uint64_t at = begin; at < end;) {
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPaddingRead, end - at));
        const std::uint8_t* bytes = view.getData(at, count);
        if (!bytes)
            return begin;
        const std::uint8_t* nonZero = std::find_if(bytes, bytes + count, [](std::uint8_t b) { return b != 0; });
        if (nonZero != bytes + count)
            return at + static_cast<std::uint64_t>(nonZero - bytes);
        at += count;
    }
    return end;
}

bool zeros(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
{
    return firstNonZero(view, begin, end) == end;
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
        return readBytes(view, begin, end, kMaxConfiguration);
    std::uint64_t waveBegin = 0;
    std::uint64_t waveEnd = 0;
    if (sound && QuickTimeAtomCheck::childAtom(view, children, entry.end, "wave", waveBegin, waveEnd) &&
        QuickTimeAtomCheck::childAtom(view, waveBegin, waveEnd, type, begin, end))
        return readBytes(view, begin, end, kMaxConfiguration);
    return std::nullopt;
}

constexpr std::array<const char*, 9> kPcmEntries = {"lpcm", "sowt", "twos", "in24", "in32",
                                                    "fl32", "fl64", "raw ", "ipcm"};

CodecParameters quickTimeCodec(Utils::DataView& view, const QuickTimeSampleEntry& entry)
{
    CodecParameters parameters;
    const char* type = entry.type;
    auto withConfiguration = [&](AVCodecID id, const char* atom) {
        const auto body = configuration(view, entry, atom, false);
        if (!body) {
            parameters.unsupported = "a track's decoder configuration cannot be read";
            return;
        }
        parameters.id = id;
        parameters.extradata = *body;
    };
    if (std::memcmp(type, "avc1", 4) == 0 || std::memcmp(type, "avc3", 4) == 0) {
        withConfiguration(AV_CODEC_ID_H264, "avcC");
    } else if (std::memcmp(type, "hvc1", 4) == 0 || std::memcmp(type, "hev1", 4) == 0) {
        withConfiguration(AV_CODEC_ID_HEVC, "hvcC");
    } else if (std::memcmp(type, "jpeg", 4) == 0 || std::memcmp(type, "mjpa", 4) == 0) {
        parameters.id = AV_CODEC_ID_MJPEG;
    } else if (std::memcmp(type, "mp4v", 4) == 0 || std::memcmp(type, "mp4a", 4) == 0) {
        const bool sound = type[3] == 'a';
        const auto body = configuration(view, entry, "esds", sound);
        const auto stream = body ? readEsds(*body) : std::nullopt;
        if (!stream) {
            parameters.unsupported = "a track's decoder configuration cannot be read";
            return parameters;
        }
        parameters.extradata = stream->specific;
        if (!sound && stream->objectType == 0x20)
            parameters.id = AV_CODEC_ID_MPEG4;
        else if (sound && (stream->objectType == 0x40 || (stream->objectType >= 0x66 && stream->objectType <= 0x68)))
            parameters.id = AV_CODEC_ID_AAC;
        else if (sound && (stream->objectType == 0x69 || stream->objectType == 0x6B))
            parameters.id = AV_CODEC_ID_MP3;
        else
            parameters.unsupported = "a track's codec is not decoded";
    } else if (std::memcmp(type, ".mp3", 4) == 0 || std::memcmp(type, "ms\0U", 4) == 0) {
        parameters.id = AV_CODEC_ID_MP3;
    } else if (nameAmong(type, kPcmEntries)) {
        parameters.unsupported = "a track is PCM sound, whose bytes nothing can refuse";
    } else if (std::memcmp(type, "encv", 4) == 0 || std::memcmp(type, "enca", 4) == 0) {
        parameters.unsupported = "a track is encrypted";
    } else {
        parameters.unsupported = "a track's codec is not decoded";
    }
    return parameters;
}

// What the decoding of a film's samples found, shared by both containers.
class SampleDecoding {
public:
    SampleDecoding(Utils::DataView& view, const std::atomic<bool>* cancel) : m_view(view), m_cancel(cancel) {}

    // A track (or stream) whose codec the parameters give; its index.
    std::size_t addTrack(const CodecParameters& parameters)
    {
        Track track;
        track.parameters = parameters;
        if (parameters.id == AV_CODEC_ID_NONE)
            unjudged(parameters.unsupported ? parameters.unsupported : "a track's codec is not decoded");
        else if (!decodeProves(parameters.id))
            unjudged("a track's decoder does not see every byte of its samples");
        m_tracks.push_back(std::move(track));
        return m_tracks.size() - 1;
    }

    // False stops the walk: the sample does not decode, too many samples, or cancelled.
    bool sample(std::size_t trackIndex, std::uint64_t offset, std::uint64_t size)
    {
        if (++m_samples > FilmDecodeCheck::kMaxSamples) {
            unjudged("it holds more samples than are decoded");
            return false;
        }
        if (m_samples % kCancelPollSamples == 0 && m_cancel && m_cancel->load(std::memory_order_relaxed)) {
            m_cancelled = true;
            return false;
        }
        if (trackIndex >= m_tracks.size()) {
            unjudged("a sample names no track");
            return true;
        }
        Track& track = m_tracks[trackIndex];
        if (track.parameters.id == AV_CODEC_ID_NONE || track.failedToOpen)
            return true;
        // Writers put placeholders of a few bytes where a frame is dropped or repeated
        // (DivX's one-byte chunks); no decoder takes them as a picture, and another file's
        // piece is no smaller than a sector.
        if (size < kPlaceholderBytes)
            return true;
        if (size > FilmDecodeCheck::kMaxSampleSize) {
            unjudged("a sample is larger than those decoded");
            return true;
        }
        if (!track.decoder) {
            track.decoder = TrackDecoder::open(track.parameters);
            if (!track.decoder) {
                track.failedToOpen = true;
                unjudged("a track's decoder cannot be opened");
                return true;
            }
        }
        track.recent.push_back(offset);
        if (track.recent.size() > kDecoderDelay)
            track.recent.pop_front();
        m_buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        copyBytes(m_view, offset, size, m_buffer.data());
        std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(size), m_buffer.end(), 0);
        if (!track.decoder->decode(m_buffer.data(), size))
            return fail(track);
        return true;
    }

    // The pictures a track's decoder still holds; false when one fails.
    bool finishTrack(std::size_t trackIndex)
    {
        if (trackIndex >= m_tracks.size())
            return true;
        Track& track = m_tracks[trackIndex];
        if (track.decoder && !track.decoder->finish())
            return fail(track);
        track.decoder.reset();
        return true;
    }

    bool finishAll()
    {
        for (std::size_t i = 0; i < m_tracks.size(); ++i)
            if (!finishTrack(i))
                return false;
        return true;
    }

    bool contradict(std::uint64_t at, const char* why)
    {
        m_contradiction = IntegrityOutcome::contradicted(at, why);
        return false;
    }

    void unjudged(const char* why)
    {
        if (!m_unjudged)
            m_unjudged = why;
    }

    bool cancelled() const { return m_cancelled; }
    const std::optional<IntegrityOutcome>& contradiction() const { return m_contradiction; }
    const char* unjudgedReason() const { return m_unjudged; }
    std::uint64_t samples() const { return m_samples; }

private:
    struct Track {
        CodecParameters parameters;
        std::unique_ptr<TrackDecoder> decoder;
        bool failedToOpen = false;
        std::deque<std::uint64_t> recent; // the offsets of the last samples sent
    };

    bool fail(Track& track)
    {
        const std::uint64_t at = *std::min_element(track.recent.begin(), track.recent.end());
        m_contradiction = IntegrityOutcome::contradicted(at, "a sample does not decode");
        return false;
    }

    Utils::DataView& m_view;
    const std::atomic<bool>* m_cancel;
    std::vector<Track> m_tracks;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_samples = 0;
    bool m_cancelled = false;
    std::optional<IntegrityOutcome> m_contradiction;
    const char* m_unjudged = nullptr;
};

// The verdict once the structure check has run over the walk the decoding followed.
IntegrityOutcome verdict(const IntegrityOutcome& structure, const SampleDecoding& decoding)
{
    if (decoding.contradiction())
        return *decoding.contradiction();
    if (structure.verdict != IntegrityVerdict::Proven)
        return structure;
    if (decoding.cancelled())
        return IntegrityOutcome::silent("the check was cancelled");
    if (decoding.unjudgedReason())
        return IntegrityOutcome::silent(decoding.unjudgedReason());
    if (decoding.samples() == 0)
        return IntegrityOutcome::silent("it holds no samples");
    return IntegrityOutcome::proven();
}

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

// A QuickTime film: its top-level atoms, then each track's samples decoded in the order its
// tables list them.
class QuickTimeDecoding : public QuickTimeSampleVisitor {
public:
    QuickTimeDecoding(Utils::DataView& view, const std::atomic<bool>* cancel) : m_view(view), m_decoding(view, cancel)
    {
    }

    bool topAtom(const char* type, std::uint64_t, std::uint64_t body, std::uint64_t end) override
    {
        if (std::memcmp(type, "mdat", 4) == 0)
            m_media.push_back({body, end});
        else if (std::memcmp(type, "moof", 4) == 0)
            m_decoding.unjudged("its samples are listed in movie fragments");
        else if ((std::memcmp(type, "free", 4) == 0 || std::memcmp(type, "skip", 4) == 0) && !zeros(m_view, body, end))
            m_decoding.unjudged("its free space holds bytes");
        return true;
    }

    bool beginTrack(std::span<const QuickTimeSampleEntry> entries) override
    {
        m_trackEntries.clear();
        for (const QuickTimeSampleEntry& entry : entries)
            m_trackEntries.push_back(m_decoding.addTrack(quickTimeCodec(m_view, entry)));
        return true;
    }

    bool chunk(std::uint64_t offset, std::uint64_t bytes) override
    {
        if (bytes != 0)
            m_chunks.push_back({offset, offset + bytes});
        return true;
    }

    bool sample(std::uint32_t description, std::uint64_t offset, std::uint64_t size) override
    {
        if (description == 0 || description > m_trackEntries.size()) {
            m_decoding.unjudged("a sample names no description");
            return true;
        }
        return m_decoding.sample(m_trackEntries[description - 1], offset, size);
    }

    bool endTrack() override
    {
        for (const std::size_t track : m_trackEntries)
            if (!m_decoding.finishTrack(track))
                return false;
        m_trackEntries.clear();
        return true;
    }

    // Every byte of the media data in one chunk of samples, no two chunks sharing one.
    void checkTiling()
    {
        std::sort(m_chunks.begin(), m_chunks.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::sort(m_media.begin(), m_media.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::size_t next = 0;
        for (const Range& media : m_media) {
            std::uint64_t covered = media.begin;
            while (next < m_chunks.size() && m_chunks[next].begin < media.end) {
                if (m_chunks[next].begin != covered) {
                    m_decoding.unjudged(m_chunks[next].begin < covered ? "its samples overlap"
                                                                         : "its media data holds bytes no sample holds");
                    return;
                }
                covered = m_chunks[next++].end;
            }
            if (covered != media.end) {
                m_decoding.unjudged("its media data holds bytes no sample holds");
                return;
            }
        }
    }

    SampleDecoding& decoding() { return m_decoding; }

private:
    Utils::DataView& m_view;
    SampleDecoding m_decoding;
    std::vector<std::size_t> m_trackEntries;
    std::vector<Range> m_media;
    std::vector<Range> m_chunks;
};

constexpr std::array<const char*, 5> kAvcHandlers = {"H264", "X264", "AVC1", "DAVC", "VSSH"};
constexpr std::array<const char*, 4> kHevcHandlers = {"HEVC", "H265", "HVC1", "HEV1"};
constexpr std::array<const char*, 7> kMpeg4Handlers = {"FMP4", "XVID", "DIVX", "DX50", "MP4V", "M4S2", "3IV2"};
constexpr std::array<const char*, 2> kJpegHandlers = {"MJPG", "AVRN"};
// A stream header's data: its type (vids, auds, ...) and handler; a BITMAPINFOHEADER
// (40 bytes, its compression at 16) or a WAVEFORMATEX (18 bytes, the format tag first).
constexpr std::uint64_t kBitmapHeader = 40;
constexpr std::uint64_t kWaveFormat = 18;
constexpr std::uint64_t kReservedHead = 32;
constexpr std::uint16_t kMinFrameSamples = 384;
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatMp3 = 0x0055;
constexpr std::uint16_t kFormatAac = 0x00FF;
constexpr std::uint16_t kFormatAacLatm = 0x1602;

// An AVI: its streams' headers and formats, then each frame and sound chunk of its frames
// lists decoded with its stream's decoder, in file order.
class AviDecoding : public RiffChunkVisitor {
public:
    AviDecoding(Utils::DataView& view, const std::atomic<bool>* cancel) : m_view(view), m_decoding(view, cancel) {}

    bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) override
    {
        const std::uint64_t data = at + 8;
        if (std::memcmp(name, "JUNK", 4) == 0) {
            // Writers reserve room for headers they may write later (an OpenDML index's or
            // extended header's), their first fields filled in, and pad the rest with zeros:
            // other bytes there are another file's.
            const std::uint64_t end = data + length;
            const std::uint64_t nonZero = length > kReservedHead ? firstNonZero(m_view, data + kReservedHead, end) : end;
            if (nonZero != end)
                return m_decoding.contradict(nonZero, "its padding holds bytes other than zeros");
            return true;
        }
        if (std::memcmp(holder, "strl", 4) == 0)
            return streamPart(name, data, length);
        const bool frames = std::memcmp(holder, "movi", 4) == 0 || std::memcmp(holder, "rec ", 4) == 0;
        if (!frames)
            return true; // headers, lists and indexes: their structure is checked
        if (std::memcmp(name, "LIST", 4) == 0 || (name[0] == 'i' && name[1] == 'x'))
            return true;
        const int tens = name[0] - '0';
        const int units = name[1] - '0';
        // A stream's frames (compressed or not) and sound; a palette change carries none.
        const bool sample = std::memcmp(name + 2, "dc", 2) == 0 || std::memcmp(name + 2, "db", 2) == 0 ||
                            std::memcmp(name + 2, "wb", 2) == 0;
        if (tens < 0 || tens > 9 || units < 0 || units > 9 || !sample) {
            m_decoding.unjudged("its frames list holds a chunk of no stream");
            return true;
        }
        const std::size_t stream = static_cast<std::size_t>(tens * 10 + units);
        if (stream >= m_streams.size()) {
            m_decoding.unjudged("a chunk names no stream");
            return true;
        }
        return m_decoding.sample(m_streams[stream], data, length);
    }

    SampleDecoding& decoding() { return m_decoding; }

private:
    bool streamPart(const char* name, std::uint64_t data, std::uint64_t length)
    {
        if (std::memcmp(name, "strh", 4) == 0) {
            const std::uint8_t* header = length >= 8 ? m_view.getData(data, 8) : nullptr;
            m_type.fill(0);
            if (header)
                std::memcpy(m_type.data(), header, 4);
            m_pending = true;
            return true;
        }
        if (std::memcmp(name, "strf", 4) != 0 || !m_pending)
            return true;
        m_pending = false;
        m_streams.push_back(m_decoding.addTrack(aviCodec(data, length)));
        return true;
    }

    CodecParameters aviCodec(std::uint64_t data, std::uint64_t length)
    {
        CodecParameters parameters;
        parameters.unsupported = "a stream's codec is not decoded";
        if (std::memcmp(m_type.data(), "vids", 4) == 0 && length >= kBitmapHeader) {
            char compression[4];
            std::memcpy(compression, m_view.requireBytes(data + 16, 4), 4);
            if (nameAmong(compression, kAvcHandlers))
                parameters.id = AV_CODEC_ID_H264;
            else if (nameAmong(compression, kHevcHandlers))
                parameters.id = AV_CODEC_ID_HEVC;
            else if (nameAmong(compression, kMpeg4Handlers))
                parameters.id = AV_CODEC_ID_MPEG4;
            else if (nameAmong(compression, kJpegHandlers))
                parameters.id = AV_CODEC_ID_MJPEG;
            parameters.extradata = readBytes(m_view, data + kBitmapHeader, data + length, kMaxConfiguration);
        } else if (std::memcmp(m_type.data(), "auds", 4) == 0 && length >= kWaveFormat - 2) {
            const std::uint8_t* format = m_view.requireBytes(data, 16);
            const std::uint16_t tag = Utils::readLittleEndian16(format);
            // An MP3 stream is one frame per chunk only where its block align is a frame's
            // samples (as writers of variable bit rates set it); with a block align of 1 a
            // chunk may end inside a frame, which no decoder takes alone.
            const bool framePerChunk = Utils::readLittleEndian16(format + 12) >= kMinFrameSamples;
            if (tag == kFormatMp3 && framePerChunk)
                parameters.id = AV_CODEC_ID_MP3;
            else if (tag == kFormatMp3)
                parameters.unsupported = "a stream's MP3 frames may lie across chunks";
            else if (tag == kFormatAac || tag == kFormatAacLatm)
                parameters.id = AV_CODEC_ID_AAC;
            else if (tag == kFormatPcm)
                parameters.unsupported = "a stream is PCM sound, whose bytes nothing can refuse";
            if (length > kWaveFormat)
                parameters.extradata = readBytes(m_view, data + kWaveFormat, data + length, kMaxConfiguration);
        }
        return parameters;
    }

    Utils::DataView& m_view;
    SampleDecoding m_decoding;
    std::vector<std::size_t> m_streams;
    std::array<char, 4> m_type{};
    bool m_pending = false;
};

bool isAvi(Utils::DataView& view, std::uint64_t size)
{
    if (size < 12)
        return false;
    const std::uint8_t* header = view.getData(0, 12);
    return header && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "AVI ", 4) == 0;
}

} // namespace

IntegrityOutcome FilmDecodeCheck::quickTime(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    QuickTimeDecoding decoding(view, cancel);
    try {
        const IntegrityOutcome structure = QuickTimeAtomCheck::check(view, size, cancel, &decoding);
        if (structure.verdict == IntegrityVerdict::Proven)
            decoding.checkTiling();
        return verdict(structure, decoding.decoding());
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its samples cannot be read");
    }
}

IntegrityOutcome FilmDecodeCheck::riff(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    if (!isAvi(view, size)) {
        const IntegrityOutcome structure = RiffChunkCheck::check(view, size);
        if (structure.verdict == IntegrityVerdict::Proven)
            return IntegrityOutcome::silent("its chunks hold, but nothing holds the bytes inside them");
        return structure;
    }
    AviDecoding decoding(view, cancel);
    try {
        const IntegrityOutcome structure = RiffChunkCheck::check(view, size, &decoding);
        if (structure.verdict == IntegrityVerdict::Proven && !decoding.decoding().finishAll())
            return *decoding.decoding().contradiction();
        return verdict(structure, decoding.decoding());
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its frames cannot be read");
    }
}

} // namespace FileInf
