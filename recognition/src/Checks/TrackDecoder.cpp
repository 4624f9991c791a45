#include "recognition/src/Checks/TrackDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace FileInf {

namespace {

void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecID codecId(FilmCodec codec)
{
    switch (codec) {
    case FilmCodec::H264:
        return AV_CODEC_ID_H264;
    case FilmCodec::Hevc:
        return AV_CODEC_ID_HEVC;
    case FilmCodec::Mpeg4Visual:
        return AV_CODEC_ID_MPEG4;
    case FilmCodec::Mjpeg:
        return AV_CODEC_ID_MJPEG;
    case FilmCodec::Aac:
        return AV_CODEC_ID_AAC;
    case FilmCodec::Mp3:
        return AV_CODEC_ID_MP3;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// Luma samples a decoder's picture buffers may take on each side beyond the picture.
constexpr std::uint64_t kMargin = 256;

} // namespace

const std::size_t TrackDecoder::kPadding = AV_INPUT_BUFFER_PADDING_SIZE;

std::unique_ptr<TrackDecoder> TrackDecoder::open(const FilmTrackFormat& format)
{
    quietLibrary();
    const AVCodec* codec = avcodec_find_decoder(codecId(format.codec));
    if (!codec)
        return nullptr;
    auto decoder = std::unique_ptr<TrackDecoder>(new TrackDecoder);
    decoder->m_context = avcodec_alloc_context3(codec);
    decoder->m_packet = av_packet_alloc();
    decoder->m_frame = av_frame_alloc();
    if (!decoder->m_context || !decoder->m_packet || !decoder->m_frame)
        return nullptr;
    AVCodecContext* context = decoder->m_context;
    if (!format.extradata.empty()) {
        const std::size_t size = format.extradata.size();
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return nullptr;
        std::memcpy(context->extradata, format.extradata.data(), size);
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
    // No picture larger than the track was admitted with (its headers are held to that
    // before each sample; this bounds what they did not say). The decoders count the
    // margins they keep around a picture too.
    if (format.pictures) {
        const std::uint64_t width = std::uint64_t{format.pictures->width} + kMargin;
        const std::uint64_t height = std::uint64_t{format.pictures->height} + kMargin;
        context->max_pixels = static_cast<std::int64_t>(width * height * 2);
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

TrackDecoder::~TrackDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_context);
}

bool TrackDecoder::decode(const std::uint8_t* data, std::size_t size)
{
    av_packet_unref(m_packet);
    m_packet->data = const_cast<std::uint8_t*>(data);
    m_packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(m_context, m_packet);
    m_packet->data = nullptr;
    m_packet->size = 0;
    return sent >= 0 && drain();
}

bool TrackDecoder::finish()
{
    return avcodec_send_packet(m_context, nullptr) >= 0 && drain();
}

bool TrackDecoder::drain()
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

} // namespace FileInf
