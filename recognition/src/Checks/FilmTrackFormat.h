#pragma once

#include <cstdint>
#include <vector>

namespace FileInf {

// The codecs a film's tracks are decoded with.
enum class FilmCodec : std::uint8_t { None, H264, Hevc, Mpeg4Visual, Mjpeg, Aac, Mp3 };

// What a film's track (an AVI's stream) is decoded with, as its sample description or
// stream format says.
struct FilmTrackFormat {
    FilmCodec codec = FilmCodec::None;
    // The decoder's configuration: an avcC, hvcC or esds decoder specific information, or
    // what follows an AVI stream format's fixed fields.
    std::vector<std::uint8_t> extradata;
    const char* unsupported = nullptr; // why the track is not judged, when codec is None
};

} // namespace FileInf
