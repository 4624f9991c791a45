#pragma once

#include <cstdint>

namespace Utils {

// The fields of a 4-byte MPEG audio frame header h0..h3 (h0 holds the high sync bits).
struct MpegAudioHeaderFields {
    std::uint8_t syncLow = 0;           // h1 >> 5
    std::uint8_t version = 0;           // (h1 >> 3) & 3
    std::uint8_t layer = 0;             // (h1 >> 1) & 3
    std::uint8_t protection = 0;        // h1 & 1
    std::uint8_t bitrateIndex = 0;      // h2 >> 4
    std::uint8_t samplingRateIndex = 0; // (h2 >> 2) & 3
    std::uint8_t padding = 0;           // (h2 >> 1) & 1
    std::uint8_t channelMode = 0;       // h3 >> 6
    std::uint8_t emphasis = 0;          // h3 & 3

    MpegAudioHeaderFields() = default;
    explicit MpegAudioHeaderFields(const std::uint8_t* header)
        : syncLow(static_cast<std::uint8_t>(header[1] >> 5)),
          version(static_cast<std::uint8_t>((header[1] >> 3) & 3)),
          layer(static_cast<std::uint8_t>((header[1] >> 1) & 3)),
          protection(static_cast<std::uint8_t>(header[1] & 1)),
          bitrateIndex(static_cast<std::uint8_t>(header[2] >> 4)),
          samplingRateIndex(static_cast<std::uint8_t>((header[2] >> 2) & 3)),
          padding(static_cast<std::uint8_t>((header[2] >> 1) & 1)),
          channelMode(static_cast<std::uint8_t>(header[3] >> 6)),
          emphasis(static_cast<std::uint8_t>(header[3] & 3))
    {
    }
};

} // namespace Utils
