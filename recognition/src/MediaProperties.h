#pragma once

#include "core/src/Time.h"

#include <cstdint>
#include <set>
#include <string>

namespace FileInf {

class FileInfo;

// What a media file's header says about the file and its streams. The ASF and MXF parsers
// fill it (the MXF parser only measures, so it leaves it empty); the handlers of other media
// formats fill one from their parser's fields, so that every format shows a value by the
// same rule.
struct MediaProperties {
    std::string title;
    std::string author;
    std::string copyright;
    std::string description;
    std::set<std::uint32_t> videoStreams; // stream numbers
    std::set<std::uint32_t> audioStreams;
    std::uint32_t maxBitRate = 0;
    float duration = 0.0f; // seconds
    Utils::Time time = 0;  // creation date
    bool encrypted = false;
    std::uint32_t audioBitRate = 0;
    std::uint32_t videoBitRate = 0;
    std::uint32_t width = 0;  // largest over the video streams
    std::uint32_t height = 0; // largest over the video streams
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t audioChannels = 0; // of the last audio stream read
    std::uint32_t audioFrequency = 0; // samples per second
    float framesPerSecond = 0.0f;
    std::uint32_t horizontalPixelsPerMeter = 0;
    std::uint32_t verticalPixelsPerMeter = 0;

    // Empty texts and stream sets, zero numbers, no encryption.
    void reset();

    // Sets the record's properties for the values that are present (non-zero, non-empty):
    // dimensions, bit rates (the sum of the video and audio rates when both are known,
    // else the maximum rate), duration above 0.1 s, creation time, bit depth, stream
    // counts, channels, sampling rate, frames per second (above 0), resolution, texts and
    // encryption.
    void applyTo(FileInfo& info) const;
};

} // namespace FileInf
