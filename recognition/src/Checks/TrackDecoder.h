#pragma once

#include "recognition/src/Checks/FilmTrackFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace FileInf {

// One track's decoder (libavcodec): each sample a packet, every picture or sound it gives
// received and dropped. A sample it refuses, or a picture it marks corrupt or concealed,
// fails. Pictures are decoded, never drawn: no inverse transform, no deblocking.
class TrackDecoder {
public:
    // Null when the codec has no decoder here or it cannot be opened.
    static std::unique_ptr<TrackDecoder> open(const FilmTrackFormat& format);
    ~TrackDecoder();

    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // The sample's bytes, followed by kPadding zero bytes.
    bool decode(const std::uint8_t* data, std::size_t size);
    // The pictures held back for reordering.
    bool finish();

    // The zero bytes a sample's bytes must be followed by.
    static const std::size_t kPadding;

private:
    TrackDecoder() = default;
    bool drain();

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

} // namespace FileInf
